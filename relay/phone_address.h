#pragma once

#include <string>

// A phone's address as its rental record gives it. `port` is decimal digits, optionally after a
// minus sign, and is not range-checked: a port outside 0 to 65535 fails at each connection.
struct PhoneAddress {
    std::string host;
    std::string port;
};
