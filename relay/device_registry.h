#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

// LISTDE: token -> relay addresses opened for it, in opening order. Entries are never removed.
// One lock guards every access.
class DeviceRegistry {
  public:
    // Appends `relay_address` to the token's list, creating the entry if needed.
    void add(const std::string& token, const std::string& relay_address);

    // Whether the token has an entry.
    [[nodiscard]] bool has_token(const std::string& token) const;

    // A copy of the token's list; empty when it has no entry.
    [[nodiscard]] std::vector<std::string> addresses(const std::string& token) const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_addresses;
};
