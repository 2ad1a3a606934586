#include "platform/address_changes.h"

// A netlink socket could tell the same on Linux; a look every few seconds is enough for a desk
// whose lease changes a few times a day.
std::unique_ptr<AddressChangeNotice> notify_address_changes(std::function<void()>) {
    return nullptr;
}
