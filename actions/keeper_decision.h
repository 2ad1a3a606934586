#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adb/adb_device.h"
#include "adb/adb_device_tracker.h"

// The attachment keeper's decision: from adb's device list, the relays and their marks at one
// moment, what to do to keep every wanted relay attached. No input or output of its own.

using KeeperClock = std::chrono::steady_clock;

// A new relay is left to its own connect for this long.
inline constexpr std::chrono::seconds keeper_new_relay_grace{10};
// A relay listed offline for longer than this is detached and attached again.
inline constexpr std::chrono::seconds keeper_offline_limit{10};
// The wait after a relay's first attempt; it doubles with each further attempt up to the longest.
inline constexpr std::chrono::seconds keeper_first_backoff{2};
inline constexpr std::chrono::seconds keeper_longest_backoff{300};

// A relay of a token's newest LOAD TOKEN press, under that token.
struct KeeperRelay {
    std::string address;
    std::string token;
};

struct KeeperView {
    KeeperClock::time_point now;
    AdbServerView server = AdbServerView::Unknown;
    std::vector<AdbDevice> devices;   // when Listing
    std::vector<KeeperRelay> relays;  // of each token's newest press that opened any
    std::optional<std::set<std::string>> tokens_in_file;  // nothing: the file can't be read
    std::set<std::string> revoked;                        // relay addresses the watcher detached
    std::set<std::string> busy;  // relays (and "adb server") with an action under way
    // How long a relay new to the keeper is left to LOAD TOKEN's own connect.
    KeeperClock::duration new_relay_grace = keeper_new_relay_grace;
};

// What the keeper remembers of one wanted relay between decisions.
struct RelayMemory {
    KeeperClock::time_point first_seen;
    std::optional<KeeperClock::time_point> offline_since;
    KeeperClock::time_point next_attempt;  // no attempt before this
    KeeperClock::duration backoff = keeper_first_backoff;
};

enum class KeeperStep {
    Connect,      // host:connect
    Reconnect,    // host:disconnect, then host:connect
    StartServer,  // adb start-server (once for every relay due)
};

struct KeeperAction {
    KeeperStep step = KeeperStep::Connect;
    std::string address;  // the relay; for StartServer the first relay due
    std::string why;
    // The relay's earlier attempts failed since adb last listed it as device (a phone that may
    // be down for good): such actions never take every worker.
    bool retry = false;
};

// The key under which a StartServer action is busy.
inline constexpr const char* keeper_server_key = "adb server";

struct KeeperDecision {
    std::vector<KeeperAction> actions;
    std::map<std::string, RelayMemory> memory;  // of the relays whose tokens are in the file
};

// A relay is wanted while its token is in the file and it carries no revocation mark. Each wanted
// relay past its grace and its backoff, and with no action under way, is acted on: missing from
// the list, a Connect; offline for longer than the limit, a Reconnect; listed as device, nothing
// and its backoff reset. With no server, one StartServer for the relays due (unless one is under
// way); with a server of another version or nothing known, no action. Every attempt (a
// StartServer included) doubles the relay's backoff. A busy relay is remembered as it was.
KeeperDecision decide_keeper_actions(const KeeperView& view,
                                     const std::map<std::string, RelayMemory>& memory);
