#include "adb/adb_device_tracker.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "adb/adb_protocol.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The longest a version question or a request's OKAY may take, and a list once it has begun.
constexpr milliseconds answer_limit = seconds(10);
// The wait before the server connection is made again after it failed; it doubles up to a minute.
constexpr seconds first_connection_backoff{2};
constexpr seconds longest_connection_backoff{60};
// ... but after a connection that carried a list, from this: a server going away (adb
// kill-server) can still take a connection and break it for a moment, and a wait of 2 s then
// held up the restart that the keeper starts once nothing answers.
constexpr milliseconds first_backoff_after_a_list{100};
// The most lists one look reads while adb has more waiting (it queues one per change).
constexpr int lists_per_look = 1000;

}  // namespace

AdbDeviceTracker::AdbDeviceTracker(AdbTrackerDeps deps)
    : m_deps(std::move(deps)), m_connection_backoff(first_connection_backoff) {}

// Clears only the wait; the backoff keeps its length, so if this attempt fails the next wait is no
// shorter for it.
void AdbDeviceTracker::server_started() { m_next_connection = m_deps.now(); }

AdbServerLook AdbDeviceTracker::look(milliseconds limit) {
    if (!m_tracking && m_deps.now() >= m_next_connection) connect();
    // Tested afresh rather than as an else, so a connection made just now can deliver its first
    // list in the same look.
    if (m_tracking) follow(limit);
    return m_seen;
}

void AdbDeviceTracker::connection_failed(AdbServerView view) {
    m_tracking.reset();
    m_seen = {view, {}};
    m_next_connection = m_deps.now() + m_connection_backoff;
    m_connection_backoff = m_connection_backoff == std::chrono::steady_clock::duration::zero()
                               ? std::chrono::steady_clock::duration(first_backoff_after_a_list)
                               : std::min<std::chrono::steady_clock::duration>(
                                     m_connection_backoff * 2, longest_connection_backoff);
}

void AdbDeviceTracker::talk_failed(const std::string& step, const AdbTalkError& error,
                                   AdbServerView view) {
    m_deps.note(adb_tracker_server_key, step + ": " + printable_adb_text(describe(error)));
    connection_failed(view);
}

void AdbDeviceTracker::connect() {
    const auto version = ask_adb_server_version(m_deps.port, answer_limit);
    if (const auto* error = std::get_if<AdbTalkError>(&version)) {
        if (error->kind == AdbTalkFailure::NoServer)
            return connection_failed(AdbServerView::Absent);
        return talk_failed("host:version", *error, AdbServerView::Unknown);
    }
    auto opened = AdbServerConnection::open(m_deps.port);
    if (const auto* error = std::get_if<AdbTalkError>(&opened)) {
        return talk_failed("host:track-devices", *error,
                           error->kind == AdbTalkFailure::NoServer ? AdbServerView::Absent
                                                                   : AdbServerView::Unknown);
    }
    auto& connection = std::get<AdbServerConnection>(opened);
    const auto answered = connection.request("host:track-devices", answer_limit);
    if (const auto* error = std::get_if<AdbTalkError>(&answered))
        return talk_failed("host:track-devices", *error, AdbServerView::Unknown);
    m_tracking.emplace(std::move(connection));
    m_seen = {AdbServerView::Unknown, {}};  // until the first list, which adb sends at once
    // Once per server followed: a server of another version than the program's adb is used as
    // its own, and the line tells which one it is.
    m_deps.note("adb server answers", "adb server on port " + std::to_string(m_deps.port) +
                                          " answers, version " +
                                          std::to_string(std::get<int>(version)));
}

void AdbDeviceTracker::follow(milliseconds limit) {
    // The full limit is spent on this first wait; the later ones use zero and just ask whether
    // another list is already there.
    auto waiting = m_tracking->wait_for_data(limit);
    std::optional<std::string> newest;
    for (int read = 0; read < lists_per_look; ++read) {
        if (const auto* error = std::get_if<AdbTalkError>(&waiting))
            return talk_failed("device list", *error, AdbServerView::Unknown);
        if (!std::get<bool>(waiting)) break;
        auto payload = m_tracking->read_payload(answer_limit);
        // A break here also discards a list read earlier in this loop: m_seen becomes Unknown
        // without devices. That list has zeroed the backoff, though, so the next look connects at
        // once.
        if (const auto* error = std::get_if<AdbTalkError>(&payload))
            return talk_failed("device list", *error, AdbServerView::Unknown);
        newest = std::move(std::get<std::string>(payload));
        // A connection that carried a list is made again at once when it breaks: a server
        // restarted meanwhile (adb kill-server, a crash) is seen without a wait.
        m_connection_backoff = std::chrono::steady_clock::duration::zero();
        waiting = m_tracking->wait_for_data(milliseconds(0));
    }
    // Silence is no failure: m_seen keeps the last list, or stays Unknown before the first.
    if (!newest) return;
    AdbDeviceList list = parse_adb_device_list(*newest);
    for (const std::string& line : list.unreadable) {
        m_deps.note("unreadable line",
                    "device list: passed over a line that is not serial, TAB, state: \"" +
                        printable_adb_text(line) + "\"");
    }
    // An empty payload gets here too and means Listing with no devices, which is not the same as
    // Unknown.
    m_seen = {AdbServerView::Listing, std::move(list.devices)};
}
