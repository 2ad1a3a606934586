#pragma once

#include <cstdint>
#include <optional>

// adb's server port on 127.0.0.1, as adb itself takes it: ANDROID_ADB_SERVER_PORT when set
// (decimal, 1 to 65535), else 5037. Nothing when the variable is set to anything else.
[[nodiscard]] std::optional<std::uint16_t> adb_server_port_from(const char* environment_value);

// The same for this process's environment.
[[nodiscard]] std::optional<std::uint16_t> adb_server_port();
