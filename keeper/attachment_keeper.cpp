#include "keeper/attachment_keeper.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "adb/adb_device_tracker.h"
#include "adb/adb_server_client.h"
#include "common/guarded.h"
#include "common/throttled_lines.h"
#include "keeper/keeper_workers.h"
#include "keeper/wanted_relays.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The lines of a relay whose phone has not answered lately: one per relay in this window. A farm
// with twenty phones that refuse connections then writes a few hundred keeper lines a day.
constexpr std::chrono::minutes retry_line_window{10};

// adb answers host:disconnect at once; the limit is for a server that hangs.
constexpr milliseconds disconnect_limit = seconds(10);

[[nodiscard]] std::string outcome_text(const std::variant<std::string, AdbTalkError>& answer) {
    if (const auto* message = std::get_if<std::string>(&answer))
        return printable_adb_text(*message);
    return printable_adb_text(describe(std::get<AdbTalkError>(answer)));
}

// adb's newest device list as the keeper thread read it, for the actions on the workers.
class NewestList {
  public:
    void set(const AdbServerLook& seen) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_device.clear();
        for (const AdbDevice& device : seen.devices) {
            if (device.state == AdbDeviceState::Device) m_device.insert(device.serial);
        }
    }

    bool lists_as_device(const std::string& serial) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_device.count(serial) != 0;
    }

  private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_device;
};

// When actions ended, per key, until the keeper's next look takes them.
class EndedActions {
  public:
    void record(const std::string& key, KeeperClock::time_point when) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended[key] = when;
    }

    [[nodiscard]] std::map<std::string, KeeperClock::time_point> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_ended, {});
    }

  private:
    std::mutex m_mutex;
    std::map<std::string, KeeperClock::time_point> m_ended;
};

class KeeperLoop {
  public:
    KeeperLoop(const KeeperDeps& parts, StopGate& gate, std::atomic<bool>& server_found,
               std::atomic<bool>& following)
        : m_parts(parts),
          m_gate(gate),
          m_server_started(server_found),
          m_following(following),
          m_tracker(
              {parts.adb_port, parts.now,
               [this](const std::string& key, const std::string& line) { write(key, line); }}),
          m_memory(first_keeper_memory(parts.times)),
          m_wanted(parts.relays, parts.marks, parts.wishes, parts.tokens) {}

    void run() {
        KeeperWorkers workers(m_parts.workers);  // joined before this object goes
        m_workers = &workers;
        while (!m_gate.closed()) {
            try {
                look_and_act();
            } catch (const std::exception& error) {
                look_failed(error.what());
            } catch (...) {
                look_failed("unknown error");
            }
        }
    }

  private:
    void write(const std::string& key, const std::string& line) {
        std::lock_guard<std::mutex> lock(m_lines_mutex);
        m_lines.write(key, "Attachment keeper: " + line, m_parts.now());
    }

    // An action's line: those of relays whose phones have not answered lately come far less
    // often, so that a farm's dead phones don't fill the log.
    void write_outcome(const KeeperAction& action, const std::string& line) {
        if (!action.retry) return write(action.address, line);
        std::lock_guard<std::mutex> lock(m_lines_mutex);
        m_retry_lines.write(action.address, "Attachment keeper: " + line, m_parts.now());
    }

    void look_failed(const std::string& reason) {
        write("look", "a look failed: " + reason);
        // A gate closed meanwhile is seen by the loop, which looks at it before the next look.
        static_cast<void>(m_gate.wait_for(m_parts.times.look_interval));
    }

    // The wait until the next look while no list is followed: the look's pace, or less when the
    // tracker connects again sooner.
    [[nodiscard]] milliseconds wait_between_looks() const {
        const auto until_connection =
            std::chrono::ceil<milliseconds>(m_tracker.next_connection() - m_parts.now());
        return std::clamp(until_connection, milliseconds(0),
                          std::chrono::duration_cast<milliseconds>(m_parts.times.look_interval));
    }

    void look_and_act() {
        if (m_server_started.exchange(false)) m_tracker.server_started();
        const AdbServerView before = m_seen.server;
        m_seen = m_tracker.look(m_parts.times.look_interval);
        // adb sends a list per change: a farm's press or an adb restart sends hundreds a second,
        // and a decision on each cost more than the rest of the press. The lists are read as they
        // come and decided on together.
        for (auto now = m_parts.now(); m_tracker.following() && m_seen.server == before &&
                                       now < m_next_decision && !m_gate.closed();
             now = m_parts.now()) {
            m_seen = m_tracker.look(
                std::chrono::duration_cast<milliseconds>(m_next_decision - now) + milliseconds(1));
        }
        m_newest.set(m_seen);
        m_following = m_tracker.following();
        // Without a list to wait for, the look's pace is kept here, but a change in what is known
        // of the server is acted on at once, and a server just started is looked at at once; the
        // tracker's next connection may come sooner (a server going away after a list).
        if (!m_tracker.following() && m_seen.server == before &&
            !m_gate.wait_for(wait_between_looks(), [this] { return m_server_started.load(); }))
            return;
        act();
        std::lock_guard<std::mutex> lock(m_lines_mutex);
        m_lines.flush(m_parts.now());
        m_retry_lines.flush(m_parts.now());
    }

    [[nodiscard]] KeeperView look() {
        KeeperView view;
        view.now = m_parts.now();
        view.server = m_seen.server;
        view.devices = m_seen.devices;
        if (auto tokens = m_parts.tokens())
            view.tokens_in_file.emplace(tokens->begin(), tokens->end());
        view.relays = m_parts.relays.newest();
        // The relays KẾT NỐI MIRELKA asked for are kept attached too, whatever their press, while
        // they stay wished for (WantedRelays ends a wish).
        std::set<std::string> wished;
        for (const std::string& address : m_parts.wishes.wished()) {
            if (m_wanted.want(address) == RelayWant::Wanted) wished.insert(address);
        }
        for (const KeeperRelay& relay : view.relays) wished.erase(relay.address);
        for (KeeperRelay& relay : m_parts.relays.relays_among(wished))
            view.relays.push_back(std::move(relay));
        if (view.server == AdbServerView::Listing) {
            for (EarlierRelay& relay : m_parts.relays.earlier_among(view.devices)) {
                if (wished.count(relay.address) == 0) view.earlier.push_back(std::move(relay));
            }
        }
        view.revoked = m_parts.marks.marked();
        // Busy first: an action no longer busy has recorded its end by then.
        view.busy = m_workers->busy();
        view.ended = m_ended.take();
        if (m_parts.take_unreachable) view.unreachable = m_parts.take_unreachable();
        view.times = m_parts.times;
        view.moved_to = m_parts.relays.moved_to();
        return view;
    }

    void act() {
        const KeeperView view = look();
        m_next_decision = view.now + m_parts.times.decision_spacing;
        KeeperDecision decision = decide_keeper_actions(view, m_memory);
        m_memory = std::move(decision.memory);
        for (KeeperAction& action : decision.actions) {
            const std::string key =
                action.step == KeeperStep::StartServer ? keeper_server_key : action.address;
            // Refused only for a key with a job queued or running. The decision passes over
            // keys the look saw busy, so that job is an earlier one of this decision for the
            // same key, and it stands for this one.
            static_cast<void>(m_workers->submit(
                key, action.retry, [this, action = std::move(action)] { run_action(action); }));
        }
        if (m_parts.looked) m_parts.looked(view);
        if (m_parts.decided) m_parts.decided(view, m_memory);
    }

    // Whether the action's next step may talk to adb now: the keeper runs; a relay to attach is
    // still wanted (WantedRelays: the watcher has not marked it, no later press let it go, its
    // token is in the file); one to detach carries no mark (the watcher detached it); and
    // (unless the relay is being let go) the newest list does not show it attached already, as
    // adb's own reconnect may have done.
    [[nodiscard]] bool may_act(const KeeperAction& action) const {
        if (m_gate.closed()) return false;
        if (action.step == KeeperStep::Detach) {
            // A relay let go may be wanted again by now (a wish, its token back in the file); a
            // detach of a wanted relay leaves alone one the watcher has marked (it detached it).
            if (action.unwanted) {
                if (m_wanted.want(action.address) == RelayWant::Wanted) return false;
            } else if (m_parts.marks.is_marked(action.address)) {
                return false;
            }
        } else if (m_wanted.want(action.address) != RelayWant::Wanted) {
            return false;
        }
        return !(action.unless_device && m_newest.lists_as_device(action.address));
    }

    void close_door(const std::string& address) const {
        if (m_parts.close_door) m_parts.close_door(address);
    }

    void open_door(const std::string& address) const {
        if (m_parts.open_door) m_parts.open_door(address);
    }

    [[nodiscard]] std::string disconnect(const std::string& address) {
        return outcome_text(
            run_adb_host_request(m_parts.adb_port, "host:disconnect:" + address, disconnect_limit));
    }

    // adb answers a connect once the phone's handshake is done, or after 10 s for a phone that
    // never answers; the action lets go before that, and the lists tell the outcome.
    [[nodiscard]] std::string connect(const std::string& address) {
        open_door(address);
        const auto answer = run_adb_host_request(m_parts.adb_port, "host:connect:" + address,
                                                 m_parts.times.connect_handoff);
        const auto* error = std::get_if<AdbTalkError>(&answer);
        if (error != nullptr && error->kind == AdbTalkFailure::TimedOut)
            return "adb goes on connecting (no answer within " +
                   std::to_string(m_parts.times.connect_handoff.count()) + " ms)";
        return outcome_text(answer);
    }

    // The relay stopped being wanted while its connect was on its way to adb (the watcher's own
    // disconnect may have come first, say), so it is detached again here.
    void undo_if_unwanted_meanwhile(const KeeperAction& action) {
        const RelayWant want = m_wanted.want(action.address);
        if (want == RelayWant::Wanted) return;
        close_door(action.address);
        write_outcome(action, "detach " + action.address + " (" + describe(want) +
                                  " while it was being connected): " + disconnect(action.address));
    }

    // On a worker thread; one action per relay at a time.
    void run_action(const KeeperAction& action) {
        const StopGate::Pass pass = m_gate.enter();
        if (!pass) return;
        // However the steps end: the relay's next wait counts from here.
        struct RecordEnd {
            KeeperLoop& loop;
            std::string key;
            ~RecordEnd() { loop.m_ended.record(key, loop.m_parts.now()); }
        } record_end{*this,
                     action.step == KeeperStep::StartServer ? keeper_server_key : action.address};
        run_steps(action);
    }

    void run_steps(const KeeperAction& action) {
        const std::string& address = action.address;
        switch (action.step) {
            case KeeperStep::Connect: {
                if (!may_act(action)) return;
                const std::string attached = connect(address);
                write_outcome(action, "connect " + address + " (" + action.why + "): " + attached);
                undo_if_unwanted_meanwhile(action);
                break;
            }
            case KeeperStep::Reconnect: {
                if (!may_act(action)) return;
                const std::string detached = disconnect(address);
                if (!may_act(action)) return;
                const std::string attached = connect(address);
                write_outcome(action, "reconnect " + address + " (" + action.why +
                                          "): " + detached + "; " + attached);
                undo_if_unwanted_meanwhile(action);
                break;
            }
            case KeeperStep::Detach: {
                if (!may_act(action)) return;
                // Its adb connections end first, so that adb's re-dial meets a closed door
                // instead of racing the disconnect.
                if (action.unwanted) close_door(address);
                write_outcome(
                    action, "detach " + address + " (" + action.why + "): " + disconnect(address));
                break;
            }
            case KeeperStep::StartServer:
                // The start itself looks once more just before it starts one.
                write(keeper_server_key,
                      "start an adb server (" + action.why + ", for " + action.address + ")");
                m_parts.start_server();
                // The list is followed again at once, from the server just started.
                m_server_started = true;
                m_gate.wake();
                break;
        }
    }

    const KeeperDeps& m_parts;
    StopGate& m_gate;
    KeeperWorkers* m_workers = nullptr;  // while run() runs
    std::mutex m_lines_mutex;            // the workers write too
    ThrottledLines m_lines;
    ThrottledLines m_retry_lines{retry_line_window};
    std::atomic<bool>& m_server_started;  // a server was started or found: look at once
    std::atomic<bool>& m_following;
    // The keeper thread's own:
    AdbDeviceTracker m_tracker;
    AdbServerLook m_seen;
    KeeperClock::time_point m_next_decision{};
    KeeperMemory m_memory;
    // Shared with the workers:
    NewestList m_newest;
    EndedActions m_ended;
    const WantedRelays m_wanted;
};

}  // namespace

AttachmentKeeper::AttachmentKeeper(KeeperDeps parts) : m_parts(std::move(parts)) {}

void AttachmentKeeper::run() {
    run_guarded("Attachment keeper ended",
                [this] { KeeperLoop(m_parts, m_gate, m_server_found, m_following).run(); });
}

void AttachmentKeeper::server_found() {
    if (m_following.load() || m_server_found.load()) return;
    m_server_found = true;
    m_gate.wake();
}

void AttachmentKeeper::stop(std::chrono::milliseconds limit) { m_gate.close(limit); }
