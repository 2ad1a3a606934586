#pragma once

#include <functional>
#include <memory>

// News of this machine's addresses: `changed` is called, on a thread of the system's, each time
// one of its IPv4 addresses comes or goes, until the returned notice is destroyed (which waits
// for a call under way). Nothing where the system gives no such news or refuses to (Linux here:
// the caller looks on its own, every few seconds). `changed` must not wait for the notice's
// owner.
class AddressChangeNotice {
  public:
    virtual ~AddressChangeNotice() = default;
};

[[nodiscard]] std::unique_ptr<AddressChangeNotice> notify_address_changes(
    std::function<void()> changed);
