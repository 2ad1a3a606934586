#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A phone's address as its rental record gives it. A record may name a port outside 0 to 65535:
// its relay opens all the same, and each connection to it fails.
struct PhoneAddress {
    std::string host;
    std::optional<std::uint16_t> port;  // nothing: not a port
};
