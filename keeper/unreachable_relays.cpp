#include "keeper/unreachable_relays.h"

#include <utility>

void UnreachableRelays::report(const std::string& relay_address,
                               KeeperClock::time_point dial_began) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto [known, added] = m_reported.emplace(relay_address, dial_began);
    if (!added && known->second < dial_began) known->second = dial_began;
}

std::map<std::string, KeeperClock::time_point> UnreachableRelays::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_reported, {});
}
