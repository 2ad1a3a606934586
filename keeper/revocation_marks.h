#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

// The relay addresses that the revocation watcher detached from adb and that stay detached until
// the user attaches them again (KẾT NỐI MIRELKA) or a later look finds their token accepted. The
// attachment keeper leaves marked relays alone. One lock guards every access.
class RevocationMarks {
  public:
    // Marks `relay_address` detached by a revocation.
    void mark(const std::string& relay_address);

    // Takes the marks off `relay_addresses`.
    void clear(const std::vector<std::string>& relay_addresses);

    // Whether `relay_address` is marked.
    [[nodiscard]] bool is_marked(const std::string& relay_address) const;

    // A copy of the marked addresses.
    [[nodiscard]] std::set<std::string> marked() const;

  private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_marked;
};
