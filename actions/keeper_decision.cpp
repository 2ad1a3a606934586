#include "actions/keeper_decision.h"

#include <algorithm>

namespace {

const AdbDevice* find_device(const std::vector<AdbDevice>& devices, const std::string& serial) {
    for (const AdbDevice& device : devices) {
        if (device.serial == serial) return &device;
    }
    return nullptr;
}

// An attempt made now: none again before the backoff has passed, and the next wait twice as long.
// Whether earlier attempts came before it.
bool count_attempt(RelayMemory& relay, KeeperClock::time_point now) {
    const bool retry = relay.backoff > keeper_first_backoff;
    relay.next_attempt = now + relay.backoff;
    relay.backoff = std::min<KeeperClock::duration>(relay.backoff * 2, keeper_longest_backoff);
    return retry;
}

}  // namespace

KeeperDecision decide_keeper_actions(const KeeperView& view,
                                     const std::map<std::string, RelayMemory>& memory) {
    KeeperDecision decision;
    if (!view.tokens_in_file) {
        // Nothing is known of what is wanted: remember as before, do nothing.
        decision.memory = memory;
        return decision;
    }
    std::vector<std::string> due_without_server;
    for (const KeeperRelay& relay : view.relays) {
        if (view.tokens_in_file->count(relay.token) == 0) continue;  // let go, and forgotten
        if (decision.memory.count(relay.address) != 0) continue;     // listed twice
        const auto known = memory.find(relay.address);
        RelayMemory state = known != memory.end() ? known->second
                                                  : RelayMemory{view.now, std::nullopt, view.now,
                                                                keeper_first_backoff};
        if (view.revoked.count(relay.address) != 0 || view.busy.count(relay.address) != 0) {
            // Remembered as it was: once the mark comes off, the relay is no new one to wait for;
            // an action under way is judged by the lists after it.
            decision.memory.emplace(relay.address, state);
            continue;
        }
        const bool in_grace = view.now - state.first_seen < view.new_relay_grace;
        const bool due = !in_grace && view.now >= state.next_attempt;

        if (view.server == AdbServerView::Listing) {
            const AdbDevice* device = find_device(view.devices, relay.address);
            if (device == nullptr) {
                state.offline_since.reset();
                if (due) {
                    const bool retry = count_attempt(state, view.now);
                    decision.actions.push_back(
                        {KeeperStep::Connect, relay.address, "not in adb's list", retry});
                }
            } else if (device->state == AdbDeviceState::Device) {
                state.offline_since.reset();
                state.next_attempt = view.now;
                state.backoff = keeper_first_backoff;
            } else if (device->state == AdbDeviceState::Offline) {
                if (!state.offline_since) state.offline_since = view.now;
                if (due && view.now - *state.offline_since > keeper_offline_limit) {
                    const bool retry = count_attempt(state, view.now);
                    decision.actions.push_back(
                        {KeeperStep::Reconnect, relay.address, "offline for over 10 s", retry});
                    state.offline_since.reset();
                }
            } else {
                // connecting, authorizing, unauthorized: adb is at work or the phone must answer.
                state.offline_since.reset();
            }
        } else if (view.server == AdbServerView::Absent && due &&
                   view.busy.count(keeper_server_key) == 0) {
            due_without_server.push_back(relay.address);
            count_attempt(state, view.now);
        }
        decision.memory.emplace(relay.address, state);
    }
    if (!due_without_server.empty()) {
        decision.actions.push_back(
            {KeeperStep::StartServer, due_without_server.front(), "no adb server answers"});
    }
    return decision;
}
