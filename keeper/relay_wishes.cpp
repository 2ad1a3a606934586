#include "keeper/relay_wishes.h"

void RelayWishes::wish(const std::vector<std::string>& relay_addresses,
                       std::uint64_t latest_press) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& address : relay_addresses) m_wished[address] = latest_press;
}

std::optional<std::uint64_t> RelayWishes::wished_at(const std::string& relay_address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_wished.find(relay_address);
    if (found == m_wished.end()) return std::nullopt;
    return found->second;
}

void RelayWishes::carry(const std::string& old_relay, const std::string& new_relay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_wished.find(old_relay);
    if (found == m_wished.end()) return;
    const std::uint64_t latest_press = found->second;
    m_wished.erase(found);
    m_wished[new_relay] = latest_press;
}

void RelayWishes::drop(const std::string& relay_address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wished.erase(relay_address);
}

std::set<std::string> RelayWishes::wished() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<std::string> wished;
    for (const auto& entry : m_wished) wished.insert(entry.first);
    return wished;
}
