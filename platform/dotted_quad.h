#pragma once

#include <string>

struct sockaddr;
struct sockaddr_in;

// The dotted-quad text of an IPv4 socket address's host ("192.168.1.20"), as the socket layer
// writes every address.
[[nodiscard]] std::string dotted_quad(const sockaddr_in& address);

// The same for an address of family AF_INET that the system hands over as a generic one.
[[nodiscard]] std::string dotted_quad(const sockaddr* ipv4_address);
