/*
 * Chains two lookups, the host name and then its IPv4 address; a result of either that holds no
 * string gives nullopt.
 */
#include "platform/own_address.h"

#include "platform/socket.h"

std::optional<std::string> own_ipv4_address() {
    const auto name = local_host_name();
    if (!std::holds_alternative<std::string>(name)) return std::nullopt;
    const auto address = resolve_ipv4(std::get<std::string>(name));
    if (!std::holds_alternative<std::string>(address)) return std::nullopt;
    return std::get<std::string>(address);
}
