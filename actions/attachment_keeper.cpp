#include "actions/attachment_keeper.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "actions/keeper_workers.h"
#include "adb/adb_server_client.h"
#include "common/diagnostic.h"
#include "common/guarded.h"
#include "common/throttled_lines.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The longest a version question or a request's OKAY may take, and a list once it has begun.
constexpr milliseconds answer_limit = seconds(10);
// adb's connect to a relay on this machine answers at once; a phone's handshake may take longer.
constexpr milliseconds connect_limit = seconds(30);
// The wait before the server connection is made again after it failed; it doubles up to a minute.
constexpr seconds first_connection_backoff{2};
constexpr seconds longest_connection_backoff{60};
// The most lists one look reads while adb has more waiting (it queues one per change); the
// newest of them is decided on.
constexpr int lists_per_look = 1000;

// adb's words in a diagnostic line: printable ASCII, at most a line's worth.
std::string printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (shown.size() == 200) {
            shown += "...";
            break;
        }
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}

std::string outcome_text(const std::variant<std::string, AdbTalkError>& answer) {
    if (const auto* message = std::get_if<std::string>(&answer)) return printable(*message);
    return printable(describe(std::get<AdbTalkError>(answer)));
}

class KeeperLoop {
  public:
    KeeperLoop(const KeeperDeps& parts, StopGate& gate) : m_parts(parts), m_gate(gate) {}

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
        if (m_server_started.exchange(false)) m_next_connection = m_parts.now();
        if (!m_tracking && m_parts.now() >= m_next_connection) connect_to_server();
        if (m_tracking) {
            follow_list();
        } else if (!m_gate.wait_for(m_parts.look_interval)) {
            return;
        }
        act();
        std::lock_guard<std::mutex> lock(m_lines_mutex);
        m_lines.flush(m_parts.now());
    }

    void connection_failed(AdbServerView view) {
        m_tracking.reset();
        m_view = view;
        m_next_connection = m_parts.now() + m_connection_backoff;
        m_connection_backoff =
            std::min<KeeperClock::duration>(m_connection_backoff * 2, longest_connection_backoff);
    }

    std::optional<int> own_version() {
        if (!m_own_version_read) {
            m_own_version = m_parts.own_adb_version();
            m_own_version_read = true;
        }
        return m_own_version;
    }

    // Whether the answering server may be used; says so once whenever that changes.
    bool is_own_version(int server_version) {
        const auto own = own_version();
        const bool other = own && *own != server_version;
        if (other && m_reported_other != server_version) {
            diag::write_line("Attachment keeper: the adb server runs version " +
                             std::to_string(server_version) + ", this program's adb is version " +
                             std::to_string(*own) + ": the server is left alone");
        } else if (!other && m_reported_other) {
            diag::write_line("Attachment keeper: the adb server runs this program's version " +
                             std::to_string(server_version) + " again");
        }
        m_reported_other = other ? std::optional<int>(server_version) : std::nullopt;
        return !other;
    }

    void connect_to_server() {
        const auto version = ask_adb_server_version(m_parts.adb_port, answer_limit);
        if (const auto* error = std::get_if<AdbTalkError>(&version)) {
            if (error->kind == AdbTalkFailure::NoServer)
                return connection_failed(AdbServerView::Absent);
            write(keeper_server_key, "host:version: " + printable(describe(*error)));
            return connection_failed(AdbServerView::Unknown);
        }
        if (!is_own_version(std::get<int>(version)))
            return connection_failed(AdbServerView::OtherVersion);
        auto opened = AdbServerConnection::open(m_parts.adb_port);
        if (const auto* error = std::get_if<AdbTalkError>(&opened)) {
            write(keeper_server_key, "host:track-devices: " + printable(describe(*error)));
            return connection_failed(error->kind == AdbTalkFailure::NoServer
                                         ? AdbServerView::Absent
                                         : AdbServerView::Unknown);
        }
        auto& connection = std::get<AdbServerConnection>(opened);
        const auto answered = connection.request("host:track-devices", answer_limit);
        if (const auto* error = std::get_if<AdbTalkError>(&answered)) {
            write(keeper_server_key, "host:track-devices: " + printable(describe(*error)));
            return connection_failed(AdbServerView::Unknown);
        }
        m_tracking.emplace(std::move(connection));
        m_view = AdbServerView::Unknown;  // until the first list, which adb sends at once
    }

    // Waits for adb's next list, then reads every list waiting and keeps the newest: acting on
    // an older one would undo what adb has done since (a relay back online, reconnected again).
    void follow_list() {
        auto waiting = m_tracking->wait_for_data(m_parts.look_interval);
        std::optional<std::string> newest;
        for (int read = 0; read < lists_per_look; ++read) {
            if (const auto* error = std::get_if<AdbTalkError>(&waiting)) {
                write(keeper_server_key, "device list: " + printable(describe(*error)));
                return connection_failed(AdbServerView::Unknown);
            }
            if (!std::get<bool>(waiting)) break;
            auto payload = m_tracking->read_payload(answer_limit);
            if (const auto* error = std::get_if<AdbTalkError>(&payload)) {
                write(keeper_server_key, "device list: " + printable(describe(*error)));
                return connection_failed(AdbServerView::Unknown);
            }
            newest = std::move(std::get<std::string>(payload));
            waiting = m_tracking->wait_for_data(milliseconds(0));
        }
        if (!newest) return;
        AdbDeviceList list = parse_adb_device_list(*newest);
        for (const std::string& line : list.unreadable) {
            write("unreadable line",
                  "device list: passed over a line that is not serial, TAB, state: \"" +
                      printable(line) + "\"");
        }
        m_devices = std::move(list.devices);
        m_view = AdbServerView::Listing;
        m_connection_backoff = first_connection_backoff;
    }

    KeeperView look() const {
        KeeperView view;
        view.now = m_parts.now();
        view.server = m_view;
        view.devices = m_devices;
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
    std::optional<AdbServerConnection> m_tracking;
    AdbServerView m_view = AdbServerView::Unknown;
    std::vector<AdbDevice> m_devices;
    std::map<std::string, RelayMemory> m_memory;
    KeeperClock::time_point m_next_connection{};
    KeeperClock::duration m_connection_backoff = first_connection_backoff;
    bool m_own_version_read = false;
    std::optional<int> m_own_version;
    std::optional<int> m_reported_other;
};

}  // namespace

AttachmentKeeper::AttachmentKeeper(KeeperDeps parts) : m_parts(std::move(parts)) {}

void AttachmentKeeper::run() {
    run_guarded("Attachment keeper ended", [this] { KeeperLoop(m_parts, m_gate).run(); });
}

void AttachmentKeeper::stop(std::chrono::milliseconds limit) { m_gate.close(limit); }
