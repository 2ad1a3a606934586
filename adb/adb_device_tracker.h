#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adb/adb_device.h"
#include "adb/adb_server_client.h"

// What is known of the adb server.
enum class AdbServerView {
    Listing,       // a server of the program's adb version sent its device list
    Absent,        // nothing takes connections on adb's port
    OtherVersion,  // a server of another version answers: it is left alone
    Unknown,       // no list yet, or the connection broke: nothing is known
};

// What a device tracker works with.
struct AdbTrackerDeps {
    std::uint16_t port = 5037;  // adb's server on 127.0.0.1
    // The program's own adb's version; asked at most once, when a server first answers; nothing
    // when that adb gives none (then any server is taken as its own).
    std::function<std::optional<int>()> own_version;
    std::function<std::chrono::steady_clock::time_point()> now;
    // A line about the server under a key (the caller throttles per key).
    std::function<void(const std::string& key, const std::string& line)> note;
};

// What one look found: the server as seen, and its newest device list while Listing.
struct AdbServerLook {
    AdbServerView server = AdbServerView::Unknown;
    std::vector<AdbDevice> devices;
};

// Follows adb's device list over adb's protocol: host:version (a server of another version is
// left alone, and a line says so once whenever that changes), then host:track-devices, which
// sends the whole list again on every change. A broken connection is made again at once when it
// had carried a list, else after a wait (2 s, doubling up to a minute). Not thread-safe: one
// thread looks.
class AdbDeviceTracker {
  public:
    explicit AdbDeviceTracker(AdbTrackerDeps deps);

    // Connects when its wait is over; while a list is followed, waits at most `limit` for the
    // next one and reads every list waiting, keeping the newest (an older one would undo what
    // adb has done since). Without a connection it returns at once.
    AdbServerLook look(std::chrono::milliseconds limit);

    // Whether a list is followed now.
    bool following() const { return m_tracking.has_value(); }

    // A server was just started: the next look connects at once.
    void server_started();

  private:
    void connection_failed(AdbServerView view);
    // Writes what broke `step` of the talk, then fails the connection as `view`.
    void talk_failed(const std::string& step, const AdbTalkError& error, AdbServerView view);
    std::optional<int> own_version();
    bool is_own_version(int server_version);
    void connect();
    void follow(std::chrono::milliseconds limit);

    AdbTrackerDeps m_deps;
    std::optional<AdbServerConnection> m_tracking;
    AdbServerLook m_seen;
    std::chrono::steady_clock::time_point m_next_connection{};
    std::chrono::steady_clock::duration m_connection_backoff;
    bool m_own_version_read = false;
    std::optional<int> m_own_version;
    std::optional<int> m_reported_other;
};

// The key under which the tracker's lines about the server come.
inline constexpr const char* adb_tracker_server_key = "adb server";
