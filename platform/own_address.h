#pragma once

#include <optional>
#include <string>

// This machine's own IPv4 address in dotted form: the first IPv4 answer for its host name.
// Nothing when the host name can't be read or resolved.
[[nodiscard]] std::optional<std::string> own_ipv4_address();
