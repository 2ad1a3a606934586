/*
 * Joins address and port into one quoted pair, escaping nothing.
 */
#include "relay/peer_text.h"

std::string format_peer(const Ipv4Endpoint& peer) {
    return "('" + peer.address + "', " + std::to_string(peer.port) + ")";
}
