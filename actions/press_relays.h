#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "actions/keeper_decision.h"

// Which relays the attachment keeper looks after: per token, those of its newest LOAD TOKEN press
// that opened any. Each press opens new relays for the same phones; without this, every phone
// would stay attached once per press, and a relay for a phone the token no longer rents would be
// retried for ever. One lock guards every access.
class PressRelays {
  public:
    // A new press: its number, higher than that of every earlier press.
    std::uint64_t begin_press();

    // `relay_address` was opened for `token` by press `press`. A relay of a press older than the
    // token's newest one that opened any is not looked after.
    void add(std::uint64_t press, const std::string& token, const std::string& relay_address);

    // Every token's relays of its newest press that opened any, in opening order.
    std::vector<KeeperRelay> newest() const;

  private:
    mutable std::mutex m_mutex;
    std::uint64_t m_presses = 0;
    // token -> (its newest press that opened a relay, that press's relays)
    std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> m_newest;
};
