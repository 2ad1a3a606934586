#pragma once

#include <map>
#include <mutex>
#include <string>

#include "keeper/keeper_times.h"

// The relays whose phone a connection adb made could not reach, as the relay workers report
// them, until the attachment keeper takes them at its next look. One lock guards every access.
class UnreachableRelays {
  public:
    // A connection to `relay_address`, whose dial to the phone began at `dial_began`, could not
    // reach its phone.
    void report(const std::string& relay_address, KeeperClock::time_point dial_began);

    // The relays reported since the last call, each with the latest of its reports' dials.
    [[nodiscard]] std::map<std::string, KeeperClock::time_point> take();

  private:
    std::mutex m_mutex;
    std::map<std::string, KeeperClock::time_point> m_reported;
};
