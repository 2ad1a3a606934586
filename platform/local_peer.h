#pragma once

#include <string>
#include <vector>

// Whether a peer (a dotted IPv4 address as the socket layer writes it) is this machine: a
// loopback address 127.0.0.0/8 or one of `own_addresses`.
[[nodiscard]] bool is_local_peer(const std::string& peer_address,
                                 const std::vector<std::string>& own_addresses);

// This machine's own IPv4 addresses, read from its network interfaces now (they may change while
// the program runs); empty when they can't be listed.
[[nodiscard]] std::vector<std::string> own_interface_addresses();
