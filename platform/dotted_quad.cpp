#include "platform/dotted_quad.h"

#include <cstring>

#include "platform/socket_native.h"

std::string dotted_quad(const sockaddr_in& address) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address.sin_addr, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::string dotted_quad(const sockaddr* ipv4_address) {
    // Copied out: a generic address need not be aligned for sockaddr_in.
    sockaddr_in in{};
    std::memcpy(&in, ipv4_address, sizeof in);
    return dotted_quad(in);
}
