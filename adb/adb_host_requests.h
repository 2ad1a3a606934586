#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "adb/adb_server_client.h"

// What the device commands make of the adb server's answers, as adb's own client prints them.

// The line `adb connect` or `adb disconnect` prints for the answer to host:connect:<serial> or
// host:disconnect:<serial>: the server's OKAY message as it stands ("connected to ...", "failed
// to connect to ..."), "error: " and its message for a FAIL ("error: no such device '...'"),
// "error: " and the reason for a talk that failed.
[[nodiscard]] std::string adb_client_line(const std::variant<std::string, AdbTalkError>& answer);

// The text `adb devices` prints for host:devices' payload (a "serial TAB state LF" line per
// device): its header "List of devices attached", the payload as it came, then an empty line.
[[nodiscard]] std::string adb_devices_text(std::string_view payload);
