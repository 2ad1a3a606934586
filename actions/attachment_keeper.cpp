#include "actions/attachment_keeper.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "actions/keeper_workers.h"
#include "adb/adb_device_tracker.h"
#include "adb/adb_server_client.h"
#include "common/guarded.h"
#include "common/throttled_lines.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// adb's connect to a relay on this machine answers at once; a phone's handshake may take longer.
constexpr milliseconds connect_limit = seconds(30);

std::string outcome_text(const std::variant<std::string, AdbTalkError>& answer) {
    if (const auto* message = std::get_if<std::string>(&answer))
        return printable_adb_text(*message);
    return printable_adb_text(describe(std::get<AdbTalkError>(answer)));
}

class KeeperLoop {
  public:
    KeeperLoop(const KeeperDeps& parts, StopGate& gate)
        : m_parts(parts),
          m_gate(gate),
          m_tracker(
              {parts.adb_port, parts.own_adb_version, parts.now,
               [this](const std::string& key, const std::string& line) { write(key, line); }}) {}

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

    void look_failed(const std::string& reason) {
        write("look", "a look failed: " + reason);
        m_gate.wait_for(m_parts.look_interval);
    }

    void look_and_act() {
        if (m_server_started.exchange(false)) m_tracker.server_started();
        m_seen = m_tracker.look(m_parts.look_interval);
        // Without a list to wait for, the look's pace is kept here.
        if (!m_tracker.following() && !m_gate.wait_for(m_parts.look_interval)) return;
        act();
        std::lock_guard<std::mutex> lock(m_lines_mutex);
        m_lines.flush(m_parts.now());
    }

    KeeperView look() const {
        KeeperView view;
        view.now = m_parts.now();
        view.server = m_seen.server;
        view.devices = m_seen.devices;
        if (auto tokens = m_parts.tokens())
            view.tokens_in_file.emplace(tokens->begin(), tokens->end());
        view.relays = m_parts.relays.newest();
        view.revoked = m_parts.marks.marked();
        view.busy = m_workers->busy();
        view.new_relay_grace = m_parts.new_relay_grace;
        return view;
    }

    void act() {
        const KeeperView view = look();
        KeeperDecision decision = decide_keeper_actions(view, m_memory);
        m_memory = std::move(decision.memory);
        for (KeeperAction& action : decision.actions) {
            const std::string key =
                action.step == KeeperStep::StartServer ? keeper_server_key : action.address;
            m_workers->submit(key, action.retry,
                              [this, action = std::move(action)] { run_action(action); });
        }
        if (m_parts.looked) m_parts.looked(view);
    }

    // Whether the relay may be talked about to adb now: the keeper runs, and the revocation
    // watcher has not marked it since the decision.
    bool may_attach(const std::string& address) const {
        return !m_gate.closed() && !m_parts.marks.is_marked(address);
    }

    std::string host_request(const std::string& request) {
        return outcome_text(run_adb_host_request(m_parts.adb_port, request, connect_limit));
    }

    // On a worker thread; one action per relay at a time.
    void run_action(const KeeperAction& action) {
        const StopGate::Pass pass = m_gate.enter();
        if (!pass) return;
        switch (action.step) {
            case KeeperStep::Connect: {
                if (!may_attach(action.address)) return;
                const std::string attached = host_request("host:connect:" + action.address);
                write(action.address,
                      "connect " + action.address + " (" + action.why + "): " + attached);
                break;
            }
            case KeeperStep::Reconnect: {
                if (!may_attach(action.address)) return;
                const std::string detached = host_request("host:disconnect:" + action.address);
                if (!may_attach(action.address)) return;
                const std::string attached = host_request("host:connect:" + action.address);
                write(action.address, "reconnect " + action.address + " (" + action.why +
                                          "): " + detached + "; " + attached);
                break;
            }
            case KeeperStep::StartServer:
                m_parts.start_server();
                write(keeper_server_key,
                      "adb start-server (" + action.why + ", for " + action.address + ")");
                // The list is followed again at once, from the server just started.
                m_server_started = true;
                break;
        }
    }

    const KeeperDeps& m_parts;
    StopGate& m_gate;
    KeeperWorkers* m_workers = nullptr;  // while run() runs
    std::mutex m_lines_mutex;            // the workers write too
    ThrottledLines m_lines;
    std::atomic<bool> m_server_started{false};
    // The keeper thread's own:
    AdbDeviceTracker m_tracker;
    AdbServerLook m_seen;
    std::map<std::string, RelayMemory> m_memory;
};

}  // namespace

AttachmentKeeper::AttachmentKeeper(KeeperDeps parts) : m_parts(std::move(parts)) {}

void AttachmentKeeper::run() {
    run_guarded("Attachment keeper ended", [this] { KeeperLoop(m_parts, m_gate).run(); });
}

void AttachmentKeeper::stop(std::chrono::milliseconds limit) { m_gate.close(limit); }
