/*
 * Reads the port text by hand, digit by digit, so a sign, a space or a trailing letter gives
 * nothing rather than a partly read number.
 */
#include "adb/adb_server_port.h"

#include <cstdlib>
#include <string_view>

std::optional<std::uint16_t> adb_server_port_from(const char* environment_value) {
    if (environment_value == nullptr || *environment_value == '\0') return 5037;
    const std::string_view text(environment_value);
    // Five digits reach at most 99999, so `value` can't overflow before the range check.
    if (text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> adb_server_port() {
    return adb_server_port_from(std::getenv("ANDROID_ADB_SERVER_PORT"));
}
