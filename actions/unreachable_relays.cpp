#include "actions/unreachable_relays.h"

#include <utility>

void UnreachableRelays::report(const std::string& relay_address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reported.insert(relay_address);
}

std::set<std::string> UnreachableRelays::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_reported, {});
}
