#include "keeper/relay_states.h"

#include <unordered_map>
#include <utility>

namespace {

RelayReason server_reason(AdbServerView server) {
    switch (server) {
        case AdbServerView::Absent:
            return RelayReason::ServerAbsent;
        case AdbServerView::Listing:
        case AdbServerView::Unknown:
            break;
    }
    return RelayReason::ServerUnknown;
}

// adb's words for a device it is still attaching.
bool adb_at_work(const std::string& state_text) {
    return state_text == "connecting" || state_text == "authorizing";
}

RelayStatus in_state(RelayState state, RelayReason reason = RelayReason::None) {
    RelayStatus status;
    status.state = state;
    status.reason = reason;
    return status;
}

// What the keeper decided on the relay at this look, as a reason.
RelayReason reason_of(const KeeperAction& action) {
    switch (action.step) {
        case KeeperStep::Connect:
            return RelayReason::NotListed;
        case KeeperStep::Reconnect:
            return RelayReason::OfflineTooLong;
        case KeeperStep::Detach:
            return RelayReason::Unreachable;
        case KeeperStep::StartServer:
            break;
    }
    return RelayReason::ServerAbsent;
}

// A relay let go earlier: its reason stays the one given when it was let go.
RelayStatus let_go_status() {
    RelayStatus status = in_state(RelayState::LetGo);
    status.newest = false;
    return status;
}

class StateReader {
  public:
    StateReader(const KeeperView& view, const KeeperMemory& after,
                const std::vector<KeeperAction>& actions,
                const std::map<std::string, RelayStatus>& before)
        : m_view(view), m_memory(after), m_before(before) {
        for (const AdbDevice& device : m_view.devices) m_listed.emplace(device.serial, &device);
        for (const KeeperAction& action : actions) m_acted.emplace(action.address, &action);
    }

    std::map<std::string, RelayStatus> read() {
        for (const KeeperRelay& relay : m_view.relays) {
            if (m_states.count(relay.address) == 0) keep(relay.address, newest_status(relay));
        }
        if (m_view.server == AdbServerView::Listing) {
            for (const EarlierRelay& relay : m_view.earlier) {
                if (m_states.count(relay.address) == 0) keep(relay.address, earlier_status(relay));
            }
        }
        for (const auto& [address, was] : m_before) {
            if (m_states.count(address) == 0) keep(address, let_go_status());
        }
        return std::move(m_states);
    }

  private:
    const AdbDevice* find_device(const std::string& serial) const {
        const auto found = m_listed.find(serial);
        return found == m_listed.end() ? nullptr : found->second;
    }

    const KeeperAction* action_on(const std::string& address) const {
        const auto found = m_acted.find(address);
        return found == m_acted.end() ? nullptr : found->second;
    }

    RelayStatus newest_status(const KeeperRelay& relay) const {
        if (m_view.tokens_in_file && m_view.tokens_in_file->count(relay.token) == 0)
            return in_state(RelayState::Detached, RelayReason::TokenGone);
        if (m_view.revoked.count(relay.address) != 0)
            return in_state(RelayState::Detached, RelayReason::Revoked);
        if (m_view.server != AdbServerView::Listing)
            return in_state(RelayState::NoServer, server_reason(m_view.server));
        const AdbDevice* device = find_device(relay.address);
        if (device != nullptr && device->state == AdbDeviceState::Device)
            return in_state(RelayState::InAdb);
        if (device != nullptr && device->state == AdbDeviceState::Other &&
            !adb_at_work(device->state_text)) {
            RelayStatus status = in_state(RelayState::OtherState);
            status.adb_state = device->state_text;
            return status;
        }
        // An action's lane is the relay's state: retries are the phones that don't answer.
        if (const KeeperAction* action = action_on(relay.address)) {
            return in_state(action->retry ? RelayState::NotAnswering : RelayState::Coming,
                            reason_of(*action));
        }
        if (m_view.busy.count(relay.address) != 0) return in_state(RelayState::Coming);
        const auto memory = m_memory.relays.find(relay.address);
        const bool attached_once = memory != m_memory.relays.end() && memory->second.attached_once;
        if (relay.loading && !attached_once)
            return in_state(RelayState::Coming, RelayReason::Loading);
        if (memory != m_memory.relays.end() && phone_not_answering(memory->second, m_view.times)) {
            RelayStatus status = in_state(RelayState::NotAnswering, RelayReason::RetryWait);
            status.wait = memory->second.wait;
            return status;
        }
        return in_state(RelayState::Coming);
    }

    RelayStatus earlier_status(const EarlierRelay& relay) const {
        RelayStatus status;
        status.newest = false;
        const AdbDevice* device = find_device(relay.address);
        const KeeperAction* action = action_on(relay.address);
        if (action != nullptr && action->step == KeeperStep::Detach) {
            status.state = RelayState::LetGo;
            if (relay.moved) {
                status.reason = RelayReason::Moved;
                status.via = relay.newest_of_phone.value_or("");
            } else if (relay.token_refused) {
                status.reason = RelayReason::TokenRefused;
            } else if (!relay.phone_still_rented) {
                status.reason = RelayReason::PhoneNotRented;
            } else {
                status.reason = RelayReason::PhoneAttached;
                status.via = relay.newest_of_phone.value_or("");
            }
            return status;
        }
        // Detached once by the keeper: adb may list it a moment longer.
        if (m_memory.let_go.count(relay.address) != 0) return let_go_status();
        status.reason = RelayReason::EarlierPress;
        if (relay.moved) {
            status.reason = RelayReason::Moved;
            status.via = relay.newest_of_phone.value_or("");
        }
        if (device != nullptr && device->state == AdbDeviceState::Device) {
            status.state = RelayState::InAdb;
        } else if (device != nullptr && device->state == AdbDeviceState::Other &&
                   !adb_at_work(device->state_text)) {
            status.state = RelayState::OtherState;
            status.adb_state = device->state_text;
        } else {
            status.state = RelayState::Coming;
        }
        return status;
    }

    // A state that stays keeps when it began, and its reason when none is given now.
    void keep(const std::string& address, RelayStatus status) {
        const auto was = m_before.find(address);
        if (was == m_before.end() || was->second.state != status.state) {
            status.since = m_view.now;
        } else {
            status.since = was->second.since;
            if (status.reason == RelayReason::None) {
                status.reason = was->second.reason;
                status.via = was->second.via;
            }
        }
        if (status.state == RelayState::LetGo && status.reason == RelayReason::None)
            status.reason = RelayReason::EarlierPress;
        m_states.emplace(address, std::move(status));
    }

    const KeeperView& m_view;
    const KeeperMemory& m_memory;
    const std::map<std::string, RelayStatus>& m_before;
    // A farm's list and decisions hold hundreds of relays: looked up, not searched per relay.
    std::unordered_map<std::string, const AdbDevice*> m_listed;
    std::unordered_map<std::string, const KeeperAction*> m_acted;
    std::map<std::string, RelayStatus> m_states;
};

}  // namespace

bool RelayStatus::operator==(const RelayStatus& other) const {
    return state == other.state && reason == other.reason && via == other.via &&
           adb_state == other.adb_state && wait == other.wait && since == other.since &&
           newest == other.newest;
}

std::map<std::string, RelayStatus> relay_states(const KeeperView& view, const KeeperMemory& after,
                                                const std::vector<KeeperAction>& actions,
                                                const std::map<std::string, RelayStatus>& before) {
    return StateReader(view, after, actions, before).read();
}
