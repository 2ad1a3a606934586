#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/stop_gate.h"
#include "keeper/keeper_decision.h"
#include "keeper/press_relays.h"
#include "keeper/relay_wishes.h"
#include "keeper/revocation_marks.h"
#include "service/token_source.h"

// The attachment keeper: on a thread of its own, keeps every wanted relay attached to adb and
// each phone once in adb; its decision is keeper_decision.h's, its action threads KeeperWorkers.

// The keeper reads the token file every second: a file larger than this (a real one is a few KB)
// is taken as unreadable, and the keeper then changes nothing.
inline constexpr std::size_t keeper_token_file_limit = 1024 * 1024;

// The longest ĐÓNG TOOL waits for the keeper's actions under way (a connect to a live relay takes
// milliseconds; one to a phone that never answers, adb's 10 s).
inline constexpr std::chrono::milliseconds keeper_stop_limit = std::chrono::seconds(2);

// What the attachment keeper works with; the referenced objects must outlive the keeper.
struct KeeperDeps {
    std::uint16_t adb_port = 5037;  // adb's server on 127.0.0.1
    const PressRelays& relays;      // the relays looked after and let go, per token
    TokenSource tokens;             // read afresh at every look
    const RevocationMarks& marks;
    RelayWishes& wishes;  // KẾT NỐI MIRELKA's: those relays are looked after too
    // An adb server's start by the program (DeviceCommands::start_server), one at a time in the
    // process.
    std::function<void()> start_server;
    std::function<KeeperClock::time_point()> now;
    // Its waits: those of the decision, the pace of its looks and the connect's handoff.
    KeeperTimes times = {};
    // How many actions run at once (KeeperWorkers).
    std::size_t workers = 16;
    // Told what each look saw, after its actions were handed out (tests wait on it).
    std::function<void(const KeeperView&)> looked = nullptr;
    // The relays whose phone a connection adb made could not reach since the last call, with when
    // the latest such dial began.
    std::function<std::map<std::string, KeeperClock::time_point>()> take_unreachable = nullptr;
    // Told after each decision, once its actions were handed out: what the look saw and what the
    // keeper remembers since, each relay's state among it (the window's farm view).
    std::function<void(const KeeperView&, const KeeperMemory&)> decided = nullptr;
    // The relay's door: closed before a relay that is no longer wanted is detached (its adb
    // connections end, and it takes no new one), opened just before a wanted relay is attached.
    // Either may be empty (tests without relays).
    std::function<void(const std::string& relay_address)> close_door = nullptr;
    std::function<void(const std::string& relay_address)> open_door = nullptr;
};

// The attachment keeper: follows adb's device list over adb's protocol (host:version, then
// host:track-devices), decides on the newest list waiting, at most once per
// times.decision_spacing (decide_keeper_actions), and keeps every wanted relay attached with
// host:connect and host:disconnect, side by side on KeeperWorkers. Just before each step an
// action looks again at the relay's revocation mark and at the newest list read, and leaves a
// relay alone that is marked or (unless it is being let go) listed as device by then. Writes a
// throttled line per attempt and outcome.
class AttachmentKeeper {
  public:
    explicit AttachmentKeeper(KeeperDeps parts);

    // The keeper's loop, on the calling thread, until stop(); no failure of one look ends it.
    // Returns at once when stop() came first. Call once.
    void run();

    // From any thread: no action begins after this returns, and run() returns at its next look.
    // Waits at most `limit` for the actions under way.
    void stop(std::chrono::milliseconds limit);

    // From any thread, cheaply (it is told of every answered request): an adb server answers or
    // was just started. While the keeper follows no list, its next look connects at once.
    void server_found();

  private:
    KeeperDeps m_parts;
    StopGate m_gate;
    std::atomic<bool> m_server_found{false};
    std::atomic<bool> m_following{false};  // the keeper follows a server's list now
};
