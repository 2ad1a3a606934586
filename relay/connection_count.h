#pragma once

#include <atomic>
#include <memory>
#include <optional>

// The connections alive on one relay, each from its accept until both its pumps have ended; the
// relay worker refuses a connection past its limit. Copies count together; safe from any thread.
class ConnectionCount {
  public:
    // Held by a connection while it lives; the count drops when the last copy goes.
    using Slot = std::shared_ptr<void>;

    // A slot when fewer than `limit` connections are alive, else nothing.
    [[nodiscard]] std::optional<Slot> try_take(int limit);

  private:
    std::shared_ptr<std::atomic<int>> m_alive = std::make_shared<std::atomic<int>>(0);
};
