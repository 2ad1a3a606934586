/*
 * Keeps the relay addresses of each token in a map behind one mutex.
 */
#include "relay/device_registry.h"

void DeviceRegistry::add(const std::string& token, const std::string& relay_address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Repeated addresses are kept, not merged.
    m_addresses[token].push_back(relay_address);
}

bool DeviceRegistry::has_token(const std::string& token) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_addresses.count(token) != 0;
}

std::vector<std::string> DeviceRegistry::addresses(const std::string& token) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_addresses.find(token);
    // The copy is made while the lock is held, so a later add can't change what the caller reads.
    return found == m_addresses.end() ? std::vector<std::string>{} : found->second;
}
