#include "keeper/keeper_decision.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "keeper/relay_states.h"

namespace {

// An attempt made now: none again before its wait has passed (counted again from the attempt's
// end, once it has ended), and the next wait twice as long.
void count_attempt(RelayMemory& relay, KeeperClock::time_point now, const KeeperTimes& times) {
    relay.wait = relay.backoff;
    relay.last_attempt = now;
    relay.next_attempt = now + relay.wait;
    relay.backoff = std::min<KeeperClock::duration>(relay.backoff * 2, times.longest_backoff);
}

class Decider {
  public:
    Decider(const KeeperView& view, const KeeperMemory& memory)
        : m_view(view), m_times(view.times), m_before(memory) {
        // A farm's list has hundreds of lines and comes again on every change: looked up by
        // serial, not searched once per relay.
        for (const AdbDevice& device : view.devices) m_listed.emplace(device.serial, &device);
        m_decision.memory.let_go = memory.let_go;
        if (view.tokens_in_file) note_tokens_gone(view);
        if (view.server == AdbServerView::Listing)
            m_decision.memory.listing_since = memory.listing_since.value_or(view.now);
        m_decision.memory.next_server_start = memory.next_server_start;
        m_decision.memory.server_backoff = memory.server_backoff;
        m_decision.memory.server_wait = memory.server_wait;
    }

    KeeperDecision decide() {
        if (!m_view.tokens_in_file) {
            // Nothing is known of what is wanted: remember as before, do nothing.
            m_decision.memory = m_before;
        } else {
            for (const KeeperRelay& relay : m_view.relays) keep_attached(relay);
            if (m_view.server == AdbServerView::Listing) {
                for (const EarlierRelay& relay : m_view.earlier) let_go(relay);
            }
            decide_server();
        }
        m_decision.memory.states =
            relay_states(m_view, m_decision.memory, m_decision.actions, m_before.states);
        return std::move(m_decision);
    }

  private:
    const AdbDevice* find_device(const std::string& serial) const {
        const auto found = m_listed.find(serial);
        return found == m_listed.end() ? nullptr : found->second;
    }

    bool listed_as_device(const std::string& serial) const {
        const AdbDevice* device = find_device(serial);
        return device != nullptr && device->state == AdbDeviceState::Device;
    }

    // A dial that began before the keeper's latest attempt (one that took minutes, say) tells
    // nothing of that attempt.
    bool unreachable_since_last_attempt(const std::string& address,
                                        const RelayMemory& state) const {
        const auto report = m_view.unreachable.find(address);
        if (report == m_view.unreachable.end()) return false;
        return !state.last_attempt || report->second >= *state.last_attempt;
    }

    // An action on a wanted relay, in the lane of its state after the decision.
    void act(KeeperStep step, const std::string& address, std::string why,
             const RelayMemory& after) {
        m_decision.actions.push_back(
            {step, address, std::move(why), phone_not_answering(after, m_times)});
    }

    // Since when each token of a relay has been missing from the file; tokens back are forgotten.
    void note_tokens_gone(const KeeperView& view) {
        auto note = [&](const std::string& token) {
            if (view.tokens_in_file->count(token) != 0) return;
            const auto before = m_before.tokens_gone_since.find(token);
            m_decision.memory.tokens_gone_since.emplace(
                token, before != m_before.tokens_gone_since.end() ? before->second : view.now);
        };
        for (const KeeperRelay& relay : view.relays) note(relay.token);
        for (const EarlierRelay& relay : view.earlier) note(relay.token);
    }

    // Whether the token has been out of the file for a whole look: an editor that saves by
    // truncating the file and writing it again shows it empty for a moment.
    bool token_gone_for_a_look(const std::string& token) const {
        const auto& gone = m_decision.memory.tokens_gone_since;
        const auto since = gone.find(token);
        return since != gone.end() && m_view.now - since->second >= m_times.look_interval;
    }

    // A relay that is no longer wanted and that adb lists: detached with its door closed first,
    // and again on its own backoff for as long as adb lists it, since adb's answer to a
    // disconnect does not tell whether the device left. `after_a_wait`: someone else has just
    // detached it (the revocation watcher), so the first detach here waits a backoff.
    void detach_unwanted(const std::string& address, const std::string& why,
                         bool after_a_wait = false) {
        if (m_view.busy.count(address) != 0) return;
        KeeperMemory& memory = m_decision.memory;
        const auto before = m_before.detach_again.find(address);
        if (before != m_before.detach_again.end() && m_view.now < before->second.next_detach) {
            memory.detach_again.emplace(*before);
            return;
        }
        if (before == m_before.detach_again.end() && after_a_wait) {
            memory.detach_again[address] = {m_view.now + m_times.first_backoff,
                                            m_times.first_backoff};
            return;
        }
        const bool again = before != m_before.detach_again.end();
        DetachAgain next;
        next.backoff = again ? std::min<KeeperClock::duration>(before->second.backoff * 2,
                                                               m_times.longest_backoff)
                             : m_times.first_backoff;
        next.next_detach = m_view.now + next.backoff;
        memory.detach_again[address] = next;
        m_decision.actions.push_back({KeeperStep::Detach, address,
                                      again ? why + "; adb still lists it" : why, false, false,
                                      true});
    }

    // A relay the revocation watcher detached that adb still lists: its disconnect lost a race
    // with adb's own reconnect, which then re-dials the closed door for as long as adb runs.
    bool still_listed_after_revocation(const std::string& address) {
        if (m_view.revoked.count(address) == 0) return false;
        if (find_device(address) != nullptr)
            detach_unwanted(address, "the revocation watcher detached it", true);
        return true;
    }

    void keep_attached(const KeeperRelay& relay) {
        if (m_view.tokens_in_file->count(relay.token) == 0) {
            // Let go, and forgotten.
            if (find_device(relay.address) != nullptr && token_gone_for_a_look(relay.token))
                detach_unwanted(relay.address, "its token is no longer in the token file");
            return;
        }
        if (m_decision.memory.relays.count(relay.address) != 0) return;  // listed twice
        const auto known = m_before.relays.find(relay.address);
        RelayMemory state = known != m_before.relays.end() ? known->second : fresh_memory();
        const auto ended = m_view.ended.find(relay.address);
        if (ended != m_view.ended.end())
            state.next_attempt = std::max(state.next_attempt, ended->second + state.wait);
        // LOAD TOKEN's connect has done its work once adb lists the relay as device, even if the
        // command has not ended yet (after an adb restart, say).
        const bool loading = relay.loading && !state.attached_once &&
                             m_view.now - state.first_seen < m_times.load_claim_limit;
        if (still_listed_after_revocation(relay.address) || m_view.busy.count(relay.address) != 0 ||
            loading) {
            // Remembered as it was: once the mark comes off, the relay is no new one to wait for;
            // an action under way is judged by the lists after it, LOAD TOKEN's connect likewise.
            m_decision.memory.relays.emplace(relay.address, state);
            return;
        }
        // The grace lets LOAD TOKEN's own connect do its work; once adb has listed the relay as
        // device, that work is done.
        const auto grace_from =
            std::max(state.first_seen, relay.loaded_at.value_or(state.first_seen));
        // A connect that ended before the server now followed was listing (it failed as an adb
        // restart came, say) has left nothing to wait for.
        const bool ended_with_an_earlier_server =
            relay.loaded_at && (!m_decision.memory.listing_since ||
                                *relay.loaded_at < *m_decision.memory.listing_since);
        const bool in_grace = !state.attached_once && !ended_with_an_earlier_server &&
                              m_view.now - grace_from < m_times.new_relay_grace;
        const bool due = !in_grace && m_view.now >= state.next_attempt;

        if (m_view.server == AdbServerView::Listing) {
            const AdbDevice* device = find_device(relay.address);
            if (device == nullptr) {
                state.offline_since.reset();
                if (due) {
                    count_attempt(state, m_view.now, m_times);
                    act(KeeperStep::Connect, relay.address, "not in adb's list", state);
                }
            } else if (device->state == AdbDeviceState::Device) {
                state.offline_since.reset();
                state.next_attempt = m_view.now;
                state.backoff = m_times.first_backoff;
                state.attached_once = true;
            } else if (device->state == AdbDeviceState::Offline) {
                if (!state.offline_since) state.offline_since = m_view.now;
                if (unreachable_since_last_attempt(relay.address, state)) {
                    // adb dials such a relay again about four times a second for as long as the
                    // phone stays away; the keeper's own attempts, on their backoff, cost less.
                    act(KeeperStep::Detach, relay.address,
                        "adb re-dials it, and its phone can't be reached", state);
                    state.offline_since.reset();
                } else if (due && m_view.now - *state.offline_since > m_times.offline_limit) {
                    count_attempt(state, m_view.now, m_times);
                    act(KeeperStep::Reconnect, relay.address,
                        "offline for over " + keeper_time_text(m_times.offline_limit), state);
                    state.offline_since.reset();
                }
            } else {
                // connecting, authorizing, unauthorized: adb is at work or the phone must answer.
                state.offline_since.reset();
            }
        } else if (m_view.server == AdbServerView::Absent && due) {
            // A server start is no attempt of the relay: once a server runs, every relay is
            // attached again at once, by as many workers as there are.
            m_due_without_server.push_back(relay.address);
        }
        m_decision.memory.relays.emplace(relay.address, state);
    }

    RelayMemory fresh_memory() const {
        RelayMemory state;
        state.first_seen = m_view.now;
        state.next_attempt = m_view.now;
        state.backoff = m_times.first_backoff;
        state.wait = m_times.first_backoff;
        return state;
    }

    void let_go(const EarlierRelay& relay) {
        KeeperMemory& memory = m_decision.memory;
        if (memory.relays.count(relay.address) != 0) return;  // wanted after all (a wish)
        if (still_listed_after_revocation(relay.address)) return;
        if (m_view.tokens_in_file->count(relay.token) == 0) {
            if (token_gone_for_a_look(relay.token))
                detach_unwanted(relay.address, "its token is no longer in the token file");
            return;
        }
        if (memory.let_go.count(relay.address) != 0) {
            detach_unwanted(relay.address, "let go earlier");
            return;
        }
        if (m_view.busy.count(relay.address) != 0) return;
        std::string why;
        if (relay.token_refused) {
            why = "the service refused its token, or it rents nothing now, at a later press";
        } else if (!relay.phone_still_rented) {
            why = "an earlier press's relay; the newest press no longer lists its phone";
        } else if (relay.newest_of_phone && listed_as_device(*relay.newest_of_phone)) {
            why = std::string(relay.moved        ? "the machine no longer has its address"
                              : relay.same_press ? "a second relay of its phone in the same press"
                                                 : "an earlier press's relay") +
                  "; its phone is attached through " + *relay.newest_of_phone;
        } else {
            return;
        }
        memory.let_go.insert(relay.address);
        detach_unwanted(relay.address, why);
    }

    void decide_server() {
        KeeperMemory& memory = m_decision.memory;
        const auto ended = m_view.ended.find(keeper_server_key);
        if (ended != m_view.ended.end()) {
            memory.next_server_start =
                std::max(memory.next_server_start, ended->second + memory.server_wait);
        }
        if (m_view.server == AdbServerView::Listing) {
            memory.server_backoff = m_times.first_server_backoff;
            return;
        }
        if (m_due_without_server.empty() || m_view.busy.count(keeper_server_key) != 0 ||
            m_view.now < memory.next_server_start)
            return;
        memory.server_wait = memory.server_backoff;
        memory.next_server_start = m_view.now + memory.server_wait;
        memory.server_backoff = std::min<KeeperClock::duration>(memory.server_backoff * 2,
                                                                m_times.longest_server_backoff);
        m_decision.actions.push_back(
            {KeeperStep::StartServer, m_due_without_server.front(), "no adb server answers"});
    }

    const KeeperView& m_view;
    const KeeperTimes& m_times;
    const KeeperMemory& m_before;
    std::unordered_map<std::string, const AdbDevice*> m_listed;  // the first line of each serial
    KeeperDecision m_decision;
    std::vector<std::string> m_due_without_server;
};

}  // namespace

bool phone_not_answering(const RelayMemory& relay, const KeeperTimes& times) {
    if (!relay.attached_once) return relay.last_attempt.has_value();
    return relay.backoff > times.first_backoff * 2;
}

KeeperMemory first_keeper_memory(const KeeperTimes& times) {
    KeeperMemory memory;
    memory.server_backoff = times.first_server_backoff;
    memory.server_wait = times.first_server_backoff;
    return memory;
}

KeeperDecision decide_keeper_actions(const KeeperView& view, const KeeperMemory& memory) {
    return Decider(view, memory).decide();
}
