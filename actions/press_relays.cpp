#include "actions/press_relays.h"

std::uint64_t PressRelays::begin_press() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_presses;
}

void PressRelays::add(std::uint64_t press, const std::string& token,
                      const std::string& relay_address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& [newest_press, relays] = m_newest[token];
    if (press < newest_press) return;
    if (press > newest_press) {
        newest_press = press;
        relays.clear();
    }
    relays.push_back(relay_address);
}

std::vector<KeeperRelay> PressRelays::newest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<KeeperRelay> relays;
    for (const auto& [token, press] : m_newest) {
        for (const std::string& address : press.second) relays.push_back({address, token});
    }
    return relays;
}
