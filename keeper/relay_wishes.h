#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// KẾT NỐI MIRELKA's wishes: the relays the user asked to attach, each with the number of the
// latest LOAD TOKEN press begun when they asked. A wish makes its relay wanted whatever marked or
// let it go before, until something newer happens to it (WantedRelays says what). One lock guards
// every access.
class RelayWishes {
  public:
    // The user asked for `relay_addresses` when `latest_press` was the latest press begun.
    void wish(const std::vector<std::string>& relay_addresses, std::uint64_t latest_press);

    // The latest press begun when `relay_address` was wished for; nothing when it is not.
    [[nodiscard]] std::optional<std::uint64_t> wished_at(const std::string& relay_address) const;

    // `old_relay` was opened again elsewhere as `new_relay`: a wish for it goes with it.
    void carry(const std::string& old_relay, const std::string& new_relay);

    // Something newer happened to `relay_address`: its wish ends.
    void drop(const std::string& relay_address);

    // The relays wished for now.
    [[nodiscard]] std::set<std::string> wished() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_wished;
};
