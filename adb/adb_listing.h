#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adb/adb_device.h"

// The parser of the text `adb devices` prints: how the device commands read adb's list
// (get_list_devices_TCP).

// What `adb devices` printed, read.
struct AdbListing {
    std::vector<std::string> pieces_looked_at;  // each, as it stands (a CR kept at its end)
    std::vector<AdbDevice> network_devices;     // attached and online, in listing order
};

// The output of `adb devices`. The text is split at each LF (a CR stays at the piece's end); the
// pieces from the second to the third-last are looked at, and one names a network device when it
// contains "device" and "." but not "offline". Its serial is the text before its first TAB, its
// state text what follows the TAB. Bytes outside ASCII are kept and never match.
[[nodiscard]] AdbListing parse_adb_listing(std::string_view listing);
