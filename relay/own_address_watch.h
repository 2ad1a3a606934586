#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/stop_gate.h"

// This machine's own address as the program follows it, and where a relay bound to an address
// the machine no longer has goes (a new DHCP lease, another network, a VPN that takes the host
// name): the relay workers open such a relay again there.

// What one look found.
struct AddressLook {
    std::optional<std::string> own;    // the host name's first IPv4 answer; nothing: it failed
    std::vector<std::string> machine;  // the interfaces' IPv4 addresses; empty: not listed
};

// What is known after the looks so far.
struct KnownAddress {
    std::string own;                   // empty until a look found one
    std::vector<std::string> machine;  // from the latest look that listed any
    std::uint64_t changes = 0;         // counts up when `own` or `machine` changes
};

// What is known after `look`: a look that failed keeps the own address, one that listed no
// interface keeps their list; the count goes up only when something changed.
[[nodiscard]] KnownAddress after_look(const KnownAddress& known, const AddressLook& look);

// Where a wanted relay listening on `relay_host` goes: the own address, once the machine no
// longer has `relay_host` (the own address is another, and the interfaces listed lack it);
// nothing while the relay's address is still the machine's or nothing is known.
[[nodiscard]] std::optional<std::string> new_home_of(const std::string& relay_host,
                                                     const KnownAddress& known);

// Follows the own address: looks every `interval`, and at once when the system reports an
// address change; writes one line when the own address changed, from what to what. One lock
// guards what is known; any thread may ask.
class OwnAddressWatch {
  public:
    using Resolve = std::function<std::optional<std::string>()>;
    using ListAddresses = std::function<std::vector<std::string>()>;
    static constexpr std::chrono::milliseconds kInterval = std::chrono::seconds(2);

    // `resolve`: the own address as a press finds it (own_ipv4_address in the program); `list`:
    // the interfaces' addresses (own_interface_addresses).
    OwnAddressWatch(Resolve resolve, ListAddresses list,
                    std::chrono::milliseconds interval = kInterval);

    // Takes a look's findings now (run() does so at each of its looks).
    void take(const AddressLook& look);

    // What is known now.
    [[nodiscard]] KnownAddress known() const;

    // Whether the machine has `host` now, by a fresh list of its interfaces (one that lists none
    // says it has): asked just before a relay is opened again elsewhere, as the watch's latest
    // look may be older than the relay.
    [[nodiscard]] bool machine_has(const std::string& host) const;

    // The loop, on the calling thread, until stop(); returns at once when stop() came first.
    void run();

    // From any thread: run() returns at its next wait; waits at most `limit` for a look under way.
    void stop(std::chrono::milliseconds limit);

  private:
    Resolve m_resolve;
    ListAddresses m_list;
    std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    KnownAddress m_known;
    std::atomic<bool> m_news{false};  // the system reported a change since the last look
    StopGate m_gate;
};
