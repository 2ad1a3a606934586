// The own interface addresses from getifaddrs (see local_peer.h).
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "platform/dotted_quad.h"
#include "platform/local_peer.h"

// Makes one pass over the system's interface list and returns its IPv4 addresses as text, loopback
// not filtered out.
std::vector<std::string> own_interface_addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry can come without an address, so the null test must precede the read of its
        // family.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            addresses.push_back(dotted_quad(entry->ifa_addr));
        }
    }
    return addresses;
}
