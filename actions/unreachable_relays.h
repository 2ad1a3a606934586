#pragma once

#include <mutex>
#include <set>
#include <string>

// The relays whose phone a connection adb made could not reach, as the relay workers report
// them, until the attachment keeper takes them at its next look. One lock guards every access.
class UnreachableRelays {
  public:
    // A connection to `relay_address` could not reach its phone.
    void report(const std::string& relay_address);

    // The relays reported since the last call.
    std::set<std::string> take();

  private:
    std::mutex m_mutex;
    std::set<std::string> m_reported;
};
