#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/socket_link.h"

// Whether adb may reach a phone through a relay: each relay's door, open until it is closed, and
// the joined pairs each relay carries now. What adb answers to a disconnect doesn't decide it: a
// relay whose door is closed takes no connection and carries none. One per program, handed to
// every relay worker; safe from any thread. Its pairs' passages may outlive it.
class RelayDoors {
    struct State;  // the doors and the pairs, and their lock: shared with every passage

  public:
    // A pair's place among the pairs of its relay, held by the pair while it lives; the pair
    // leaves when its passage goes.
    class Passage {
      public:
        Passage(Passage&& other) noexcept = default;
        Passage& operator=(Passage&& other) noexcept;
        Passage(const Passage&) = delete;
        Passage& operator=(const Passage&) = delete;
        ~Passage();

      private:
        friend class RelayDoors;
        Passage(std::shared_ptr<State> state, std::string relay_address, std::uint64_t id);
        void leave() noexcept;

        std::shared_ptr<State> m_state;  // nothing once moved from
        std::string m_relay_address;
        std::uint64_t m_id = 0;
    };

    RelayDoors();
    ~RelayDoors();
    RelayDoors(const RelayDoors&) = delete;
    RelayDoors& operator=(const RelayDoors&) = delete;

    // Opens the relay's door again: its next connections reach the phone.
    void open(const std::string& relay_address);

    // Closes the relay's door: from now on it takes no new connection, and every pair it carries
    // is stopped (SocketLink::stop(), so both its sides see the end). Returns once each of those
    // stops has been issued; from then on no pair of that relay carries bytes.
    void close(const std::string& relay_address);

    // Whether the relay's door is open (every door is, until closed).
    [[nodiscard]] bool is_open(const std::string& relay_address) const;

    // Enters a newly joined pair, its `link`, among the pairs that `relay_address` carries: the
    // pair's passage, or nothing when the door is closed, and the caller must then stop the link
    // at once. Entering and close() take one lock: a pair entered before a close() is stopped by
    // it, and one that comes after it is refused.
    [[nodiscard]] std::optional<Passage> enter(const std::string& relay_address,
                                               std::weak_ptr<SocketLink> link);

  private:
    std::shared_ptr<State> m_state;
};
