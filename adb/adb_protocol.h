#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// adb's client protocol on the server's local port: a request is its length in four hex digits
// followed by its text; the server answers "OKAY" or "FAIL", and a FAIL, a host:version reply and
// each list of host:track-devices come as a four-hex-digit length and that many bytes.

// The longest length-prefixed answer taken: adb's list of a few hundred devices fits; anything
// longer (up to the prefix's own ffff) is taken for a broken or hostile server.
inline constexpr std::size_t adb_payload_limit = 16384;

// The most devices a list may name.
inline constexpr std::size_t adb_device_limit = 1024;

// `request` framed for the wire; requests are this program's own and shorter than the limit.
std::string frame_adb_request(std::string_view request);

// The length that four hex digits give; nothing when `prefix` is not four hex digits or names
// more than adb_payload_limit bytes.
std::optional<std::size_t> parse_adb_length(std::string_view prefix);

// The server's version from host:version's payload (four hex digits, adb's protocol number,
// 41 for adb 1.0.41); nothing when it isn't that.
std::optional<int> parse_adb_server_version(std::string_view payload);

// The version number at the end of `adb version`'s first line ("Android Debug Bridge version
// 1.0.41" gives 41); nothing when the output has no such line.
std::optional<int> parse_adb_client_version(std::string_view output);

enum class AdbDeviceState { Device, Offline, Other };

// One line of a device list: the serial and what adb says of it.
struct AdbDevice {
    std::string serial;
    AdbDeviceState state = AdbDeviceState::Other;
    std::string state_text;  // adb's own word ("device", "offline", "unauthorized", ...)
};

// A host:track-devices list: one "serial TAB state LF" line per device. Nothing when a line breaks
// that form (no TAB, an empty or over-long serial, a control byte in it, a state that is not a
// word, a missing final LF)
// or when it names more than adb_device_limit devices: such a list comes from no adb server.
std::optional<std::vector<AdbDevice>> parse_adb_device_list(std::string_view payload);
