#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/adb_device.h"

// adb's client protocol on the server's local port: a request is its length in four hex digits
// followed by its text; the server answers "OKAY" or "FAIL", and a FAIL, a host:version reply and
// each list of host:track-devices come as a four-hex-digit length and that many bytes.

// The longest length-prefixed answer: all that four hex digits can name, and so all that adb itself
// can send (a list of about 2900 relays). The list's lines are bounded by it too.
inline constexpr std::size_t adb_payload_limit = 0xffff;

// `request` framed for the wire; requests are this program's own and shorter than the limit.
[[nodiscard]] std::string frame_adb_request(std::string_view request);

// The length that four hex digits give (at most adb_payload_limit); nothing when `prefix` is not
// four hex digits.
[[nodiscard]] std::optional<std::size_t> parse_adb_length(std::string_view prefix);

// The server's version from host:version's payload (four hex digits, adb's protocol number,
// 41 for adb 1.0.41); nothing when it isn't that.
[[nodiscard]] std::optional<int> parse_adb_server_version(std::string_view payload);

// A host:track-devices list as read: the devices, and the lines that could not be read.
struct AdbDeviceList {
    std::vector<AdbDevice> devices;
    std::vector<std::string> unreadable;  // each as it came, without its LF
};

// A host:track-devices list: one "serial TAB state LF" line per device, the serial any text
// without control bytes, the state printable text of one or more words (adb writes
// "no permissions (...); see [...]" for a USB phone the user may not open, and names a device
// without a serial "(no serial number)"). A line without a TAB, with an empty or control-byte
// serial or state, or a last piece without its LF, is unreadable and passed over; the rest of
// the list is used.
[[nodiscard]] AdbDeviceList parse_adb_device_list(std::string_view payload);
