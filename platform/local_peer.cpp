// The local-peer rule; each platform's listing of the own interface addresses is in
// local_peer_posix.cpp and local_peer_win.cpp.
#include "platform/local_peer.h"

#include <algorithm>

bool is_local_peer(const std::string& peer_address, const std::vector<std::string>& own_addresses) {
    if (peer_address.rfind("127.", 0) == 0) return true;
    return std::find(own_addresses.begin(), own_addresses.end(), peer_address) !=
           own_addresses.end();
}
