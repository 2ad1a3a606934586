#include "keeper/farm_view.h"

#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

bool same_time(const LocalTime& a, const LocalTime& b) {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond) ==
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond);
}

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

class Viewer {
  public:
    Viewer(const FarmSnapshot& snapshot, const FarmView& before)
        : m_view(snapshot.view),
          m_memory(snapshot.memory),
          m_clock(snapshot.clock),
          m_before(before) {
        for (const AdbDevice& device : m_view.devices) m_listed.emplace(device.serial, &device);
        for (const KeeperAction& action : snapshot.actions)
            m_acted.emplace(action.address, &action);
        m_shown.server = m_view.server;
    }

    FarmView view() {
        for (const KeeperRelay& relay : m_view.relays) {
            if (m_shown.relays.count(relay.address) != 0) continue;  // listed twice
            RelayStatus status = newest_status(relay);
            count(status.state);
            keep(relay.address, std::move(status));
        }
        if (m_shown.server == AdbServerView::Listing) {
            for (const EarlierRelay& relay : m_view.earlier) {
                if (m_shown.relays.count(relay.address) == 0)
                    keep(relay.address, earlier_status(relay));
            }
        }
        for (const auto& [address, was] : m_before.relays) {
            if (m_shown.relays.count(address) == 0) keep(address, let_go_status());
        }
        m_shown.pressed = m_before.pressed || !m_shown.relays.empty();
        m_shown.revision = m_before.revision;
        if (m_changed || m_shown.pressed != m_before.pressed || m_shown.server != m_before.server ||
            !(m_shown.counts == m_before.counts))
            ++m_shown.revision;
        return std::move(m_shown);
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

    static RelayStatus shown(RelayShown state, RelayReason reason = RelayReason::None) {
        RelayStatus status;
        status.state = state;
        status.reason = reason;
        return status;
    }

    // What the keeper decided on the relay at this look, as a reason.
    static RelayReason reason_of(const KeeperAction& action) {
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

    // Its phone has not answered lately: attempts of the keeper have failed since it was last
    // attached (an attempt doubles the wait; one after a drop is still on the first doubling), or
    // it was never attached and the keeper has tried.
    bool silent(const RelayMemory& memory) const {
        if (!memory.last_attempt) return false;
        return !memory.attached_once || memory.backoff > m_view.times.first_backoff * 2;
    }

    RelayStatus newest_status(const KeeperRelay& relay) const {
        if (m_view.tokens_in_file && m_view.tokens_in_file->count(relay.token) == 0)
            return shown(RelayShown::Detached, RelayReason::TokenGone);
        if (m_view.revoked.count(relay.address) != 0)
            return shown(RelayShown::Detached, RelayReason::Revoked);
        if (m_shown.server != AdbServerView::Listing)
            return shown(RelayShown::NoServer, server_reason(m_shown.server));
        const AdbDevice* device = find_device(relay.address);
        if (device != nullptr && device->state == AdbDeviceState::Device)
            return shown(RelayShown::InAdb);
        if (device != nullptr && device->state == AdbDeviceState::Other &&
            !adb_at_work(device->state_text)) {
            RelayStatus status = shown(RelayShown::OtherState);
            status.adb_state = device->state_text;
            return status;
        }
        if (const KeeperAction* action = action_on(relay.address)) {
            const auto memory = m_memory.relays.find(relay.address);
            const bool retry = memory != m_memory.relays.end() && silent(memory->second);
            return shown(retry ? RelayShown::NotAnswering : RelayShown::Coming, reason_of(*action));
        }
        if (m_view.busy.count(relay.address) != 0) return shown(RelayShown::Coming);
        const auto memory = m_memory.relays.find(relay.address);
        const bool attached_once = memory != m_memory.relays.end() && memory->second.attached_once;
        if (relay.loading && !attached_once) return shown(RelayShown::Coming, RelayReason::Loading);
        if (memory != m_memory.relays.end() && silent(memory->second)) {
            RelayStatus status = shown(RelayShown::NotAnswering, RelayReason::RetryWait);
            status.wait = keeper_time_text(memory->second.wait);
            return status;
        }
        return shown(RelayShown::Coming);
    }

    // A relay let go earlier: its reason stays the one given when it was let go.
    static RelayStatus let_go_status() {
        RelayStatus status = shown(RelayShown::LetGo);
        status.newest = false;
        return status;
    }

    RelayStatus earlier_status(const EarlierRelay& relay) const {
        RelayStatus status;
        status.newest = false;
        const AdbDevice* device = find_device(relay.address);
        const KeeperAction* action = action_on(relay.address);
        if (action != nullptr && action->step == KeeperStep::Detach) {
            status.state = RelayShown::LetGo;
            if (relay.token_refused) {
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
        if (device != nullptr && device->state == AdbDeviceState::Device) {
            status.state = RelayShown::InAdb;
        } else if (device != nullptr && device->state == AdbDeviceState::Other &&
                   !adb_at_work(device->state_text)) {
            status.state = RelayShown::OtherState;
            status.adb_state = device->state_text;
        } else {
            status.state = RelayShown::Coming;
        }
        return status;
    }

    void count(RelayShown state) {
        FarmCounts& counts = m_shown.counts;
        ++counts.phones;
        switch (state) {
            case RelayShown::InAdb:
                ++counts.in_adb;
                break;
            case RelayShown::Coming:
                ++counts.coming;
                break;
            case RelayShown::NotAnswering:
                ++counts.not_answering;
                break;
            case RelayShown::Detached:
                ++counts.detached;
                break;
            case RelayShown::OtherState:
                ++counts.other_state;
                break;
            case RelayShown::LetGo:
            case RelayShown::NoServer:
                break;
        }
    }

    // A state that stays keeps when it began, and its reason when none is given now.
    void keep(const std::string& address, RelayStatus status) {
        const auto was = m_before.relays.find(address);
        if (was == m_before.relays.end() || was->second.state != status.state) {
            status.since = m_clock;
            m_changed = true;
        } else {
            status.since = was->second.since;
            if (status.reason == RelayReason::None) {
                status.reason = was->second.reason;
                status.via = was->second.via;
            }
            if (status != was->second) m_changed = true;
        }
        if (status.state == RelayShown::LetGo && status.reason == RelayReason::None)
            status.reason = RelayReason::EarlierPress;
        m_shown.relays.emplace(address, std::move(status));
    }

    const KeeperView& m_view;
    const KeeperMemory& m_memory;
    const LocalTime m_clock;
    const FarmView& m_before;
    // A farm's list and decisions hold hundreds of relays: looked up, not searched per relay.
    std::unordered_map<std::string, const AdbDevice*> m_listed;
    std::unordered_map<std::string, const KeeperAction*> m_acted;
    FarmView m_shown;
    bool m_changed = false;
};

}  // namespace

bool RelayStatus::operator==(const RelayStatus& other) const {
    return state == other.state && reason == other.reason && via == other.via &&
           adb_state == other.adb_state && wait == other.wait && newest == other.newest &&
           same_time(since, other.since);
}

bool FarmCounts::operator==(const FarmCounts& other) const {
    return std::tie(phones, in_adb, coming, not_answering, detached, other_state) ==
           std::tie(other.phones, other.in_adb, other.coming, other.not_answering, other.detached,
                    other.other_state);
}

FarmView farm_view(const FarmSnapshot& snapshot, const FarmView& before) {
    return Viewer(snapshot, before).view();
}
