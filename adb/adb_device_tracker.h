#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adb/adb_device.h"
#include "adb/adb_server_client.h"

// The device tracker: follows the device list of whatever adb server answers, over adb's
// protocol (AdbDeviceTracker).

// What is known of the adb server.
enum class AdbServerView {
    Listing,  // a server, of whatever version, sent its device list
    Absent,   // nothing takes connections on adb's port
    Unknown,  // no list yet, or the connection broke: nothing is known
};

// What a device tracker works with.
struct AdbTrackerDeps {
    std::uint16_t port = 5037;  // adb's server on 127.0.0.1
    std::function<std::chrono::steady_clock::time_point()> now;
    // A line about the server under a key (the caller throttles per key).
    std::function<void(const std::string& key, const std::string& line)> note;
};

// What one look found: the server as seen, and its newest device list while Listing.
struct AdbServerLook {
    AdbServerView server = AdbServerView::Unknown;
    std::vector<AdbDevice> devices;
};

// Follows the device list of whatever adb server answers, of any version, over adb's protocol:
// host:version, then host:track-devices, which sends the whole list again on every change. A line
// names the server's version each time the tracker starts following a server: at the first, and
// after the server was gone or the connection broke. A broken connection is made again at once when
// it had carried a list (then, while that fails, after 0.1 s, doubling), else after a wait (2 s,
// doubling up to a minute). Not thread-safe: one thread looks.
class AdbDeviceTracker {
  public:
    explicit AdbDeviceTracker(AdbTrackerDeps deps);

    // Connects when its wait is over; while a list is followed, waits at most `limit` for the
    // next one and reads every list waiting, keeping the newest (an older one would undo what
    // adb has done since). Without a connection it returns at once.
    [[nodiscard]] AdbServerLook look(std::chrono::milliseconds limit);

    // Whether a list is followed now.
    bool following() const { return m_tracking.has_value(); }

    // A server was just started: the next look connects at once.
    void server_started();

    // While no list is followed: from when a look connects again.
    [[nodiscard]] std::chrono::steady_clock::time_point next_connection() const {
        return m_next_connection;
    }

  private:
    void connection_failed(AdbServerView view);
    // Writes what broke `step` of the talk, then fails the connection as `view`.
    void talk_failed(const std::string& step, const AdbTalkError& error, AdbServerView view);
    void connect();
    void follow(std::chrono::milliseconds limit);

    AdbTrackerDeps m_deps;
    std::optional<AdbServerConnection> m_tracking;
    AdbServerLook m_seen;
    std::chrono::steady_clock::time_point m_next_connection{};
    std::chrono::steady_clock::duration m_connection_backoff;
};

// The key under which the tracker's lines about the server come.
inline constexpr const char* adb_tracker_server_key = "adb server";
