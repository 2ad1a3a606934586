#include "actions/attachment_keeper.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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
// How long the keeper waits on the list before it looks at its clocks again.
constexpr milliseconds look_interval = seconds(1);
// The wait before the server connection is made again after it failed; it doubles up to a minute.
constexpr seconds first_connection_backoff{2};
constexpr seconds longest_connection_backoff{60};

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

class Keeper {
  public:
    explicit Keeper(const KeeperParts& parts) : m_parts(parts) {}

    void run() {
        for (;;) {
            if (!m_tracking && m_parts.now() >= m_next_connection) connect_to_server();
            if (m_tracking) {
                follow_list();
            } else if (!m_parts.sleep(seconds(1))) {
                return;
            }
            act();
            m_lines.flush(m_parts.now());
        }
    }

  private:
    void write(const std::string& key, const std::string& line) {
        m_lines.write(key, "Attachment keeper: " + line, m_parts.now());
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
            write("adb server", "host:version: " + printable(describe(*error)));
            return connection_failed(AdbServerView::Unknown);
        }
        if (!is_own_version(std::get<int>(version)))
            return connection_failed(AdbServerView::OtherVersion);
        auto opened = AdbServerConnection::open(m_parts.adb_port);
        if (const auto* error = std::get_if<AdbTalkError>(&opened)) {
            write("adb server", "host:track-devices: " + printable(describe(*error)));
            return connection_failed(error->kind == AdbTalkFailure::NoServer
                                         ? AdbServerView::Absent
                                         : AdbServerView::Unknown);
        }
        auto& connection = std::get<AdbServerConnection>(opened);
        const auto answered = connection.request("host:track-devices", answer_limit);
        if (const auto* error = std::get_if<AdbTalkError>(&answered)) {
            write("adb server", "host:track-devices: " + printable(describe(*error)));
            return connection_failed(AdbServerView::Unknown);
        }
        m_tracking.emplace(std::move(connection));
        m_view = AdbServerView::Unknown;  // until the first list, which adb sends at once
    }

    void follow_list() {
        const auto waiting = m_tracking->wait_for_data(look_interval);
        if (const auto* error = std::get_if<AdbTalkError>(&waiting)) {
            write("adb server", "device list: " + printable(describe(*error)));
            return connection_failed(AdbServerView::Unknown);
        }
        if (!std::get<bool>(waiting)) return;
        const auto payload = m_tracking->read_payload(answer_limit);
        if (const auto* error = std::get_if<AdbTalkError>(&payload)) {
            write("adb server", "device list: " + printable(describe(*error)));
            return connection_failed(AdbServerView::Unknown);
        }
        auto devices = parse_adb_device_list(std::get<std::string>(payload));
        if (!devices) {
            write("adb server", "a device list that no adb server sends; connecting again");
            return connection_failed(AdbServerView::Unknown);
        }
        m_devices = std::move(*devices);
        m_view = AdbServerView::Listing;
        m_connection_backoff = first_connection_backoff;
    }

    KeeperView look() const {
        KeeperView view;
        view.now = m_parts.now();
        view.server = m_view;
        view.devices = m_devices;
        if (auto tokens = m_parts.tokens()) {
            view.tokens_in_file.emplace(tokens->begin(), tokens->end());
            for (const std::string& token : *view.tokens_in_file) {
                for (std::string& address : m_parts.registry.addresses(token))
                    view.relays.push_back({std::move(address), token});
            }
        }
        view.revoked = m_parts.marks.marked();
        return view;
    }

    void act() {
        const KeeperView view = look();
        KeeperDecision decision = decide_keeper_actions(view, m_memory);
        m_memory = std::move(decision.memory);
        for (const KeeperAction& action : decision.actions) run_action(action);
    }

    std::variant<std::string, AdbTalkError> host_request(const std::string& request) {
        return run_adb_host_request(m_parts.adb_port, request, connect_limit);
    }

    void run_action(const KeeperAction& action) {
        switch (action.step) {
            case KeeperStep::Connect:
                write(action.address,
                      "connect " + action.address + " (" + action.why +
                          "): " + outcome_text(host_request("host:connect:" + action.address)));
                break;
            case KeeperStep::Reconnect: {
                const std::string detached =
                    outcome_text(host_request("host:disconnect:" + action.address));
                const std::string attached =
                    outcome_text(host_request("host:connect:" + action.address));
                write(action.address, "reconnect " + action.address + " (" + action.why +
                                          "): " + detached + "; " + attached);
                break;
            }
            case KeeperStep::StartServer:
                m_parts.start_server();
                write("adb server",
                      "adb start-server (" + action.why + ", for " + action.address + ")");
                // The list is followed again at once, from the server just started.
                m_next_connection = m_parts.now();
                break;
        }
    }

    const KeeperParts& m_parts;
    std::optional<AdbServerConnection> m_tracking;
    AdbServerView m_view = AdbServerView::Unknown;
    std::vector<AdbDevice> m_devices;
    std::map<std::string, RelayMemory> m_memory;
    ThrottledLines m_lines;
    KeeperClock::time_point m_next_connection{};
    KeeperClock::duration m_connection_backoff = first_connection_backoff;
    bool m_own_version_read = false;
    std::optional<int> m_own_version;
    std::optional<int> m_reported_other;
};

}  // namespace

void keep_relays_attached(const KeeperParts& parts) {
    run_guarded("Attachment keeper ended", [&] { Keeper(parts).run(); });
}
