#include "relay/relay_doors.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

struct RelayDoors::State {
    // One relay's door and the pairs it carries, by the number each got when it entered.
    struct Door {
        bool closed = false;
        std::unordered_map<std::uint64_t, std::weak_ptr<SocketLink>> pairs;
    };

    std::mutex mutex;
    // Only a relay whose door is closed or that carries a pair has an entry: a farm's hundreds
    // of open relays cost nothing here, and one question is one look-up.
    std::unordered_map<std::string, Door> doors;
    std::uint64_t entered = 0;
};

RelayDoors::Passage::Passage(std::shared_ptr<State> state, std::string relay_address,
                             std::uint64_t id)
    : m_state(std::move(state)), m_relay_address(std::move(relay_address)), m_id(id) {}

RelayDoors::Passage& RelayDoors::Passage::operator=(Passage&& other) noexcept {
    if (this != &other) {
        leave();
        m_state = std::move(other.m_state);
        m_relay_address = std::move(other.m_relay_address);
        m_id = other.m_id;
    }
    return *this;
}

RelayDoors::Passage::~Passage() { leave(); }

void RelayDoors::Passage::leave() noexcept {
    if (!m_state) return;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto door = m_state->doors.find(m_relay_address);
        if (door != m_state->doors.end()) {
            door->second.pairs.erase(m_id);
            if (!door->second.closed && door->second.pairs.empty()) m_state->doors.erase(door);
        }
    }
    m_state.reset();
}

RelayDoors::RelayDoors() : m_state(std::make_shared<State>()) {}

RelayDoors::~RelayDoors() = default;

void RelayDoors::open(const std::string& relay_address) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto door = m_state->doors.find(relay_address);
    if (door == m_state->doors.end()) return;
    door->second.closed = false;
    if (door->second.pairs.empty()) m_state->doors.erase(door);
}

void RelayDoors::close(const std::string& relay_address) {
    std::vector<std::shared_ptr<SocketLink>> carried;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        State::Door& door = m_state->doors[relay_address];
        door.closed = true;
        carried.reserve(door.pairs.size());
        for (const auto& pair : door.pairs) {
            // A pair whose last pump let go just now has no link left to stop.
            if (auto link = pair.second.lock()) carried.push_back(std::move(link));
        }
    }
    // Outside the lock: a stop is the link's own (on Windows it cancels the waiting calls), and
    // when the last hold on a pair goes here, its passage leaves, which takes the lock.
    for (const auto& link : carried) link->stop();
}

bool RelayDoors::is_open(const std::string& relay_address) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto door = m_state->doors.find(relay_address);
    return door == m_state->doors.end() || !door->second.closed;
}

std::optional<RelayDoors::Passage> RelayDoors::enter(const std::string& relay_address,
                                                     std::weak_ptr<SocketLink> link) {
    // Copied before the lock: a passage that failed to build under it would leave, taking the
    // lock again.
    std::string address = relay_address;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    State::Door& door = m_state->doors[address];
    if (door.closed) return std::nullopt;
    const std::uint64_t id = ++m_state->entered;
    door.pairs.emplace(id, std::move(link));
    return Passage(m_state, std::move(address), id);
}
