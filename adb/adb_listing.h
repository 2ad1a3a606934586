#pragma once

#include <string>
#include <string_view>
#include <vector>

// Serials of the network devices in the output of `adb devices`, in listing order. The text is
// split at each LF (a CR stays at the piece's end); the pieces from the second to the third-last
// are each written to the diagnostic output, and one names a network device when it contains
// "device" and "." but not "offline". Its serial is the text before its first TAB. Bytes outside
// ASCII are kept and never match.
std::vector<std::string> parse_adb_listing(std::string_view listing);
