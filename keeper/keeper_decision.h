#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adb/adb_device.h"
#include "adb/adb_device_tracker.h"
#include "keeper/keeper_times.h"
#include "keeper/relay_state.h"

// The attachment keeper's decision: from adb's device list, the relays and their marks at one
// moment, what to do to keep every wanted relay attached and each phone once in adb. No input or
// output of its own.

// A relay of a token's newest LOAD TOKEN press, under that token.
struct KeeperRelay {
    std::string address;
    std::string token;
    std::string phone;     // the phone's address ("host:port"): with the token, which phone
    bool loading = false;  // LOAD TOKEN's connect of it is under way
    std::optional<KeeperClock::time_point> loaded_at;  // when LOAD TOKEN's connect ended
};

// A relay of an earlier press of its token that adb lists, or a second relay of a phone in the
// token's newest press.
struct EarlierRelay {
    std::string address;
    std::string token;
    std::optional<std::string> newest_of_phone;  // the newest press's (first) relay of the phone
    bool phone_still_rented = true;              // the newest press lists its phone
    bool token_refused = false;  // the newest press was answered with a refusal or "rents nothing"
    bool same_press = false;     // a second relay of its phone in the newest press itself
    bool moved = false;          // opened again on the machine's new address as `newest_of_phone`
};

struct KeeperView {
    KeeperClock::time_point now;
    AdbServerView server = AdbServerView::Unknown;
    std::vector<AdbDevice> devices;     // when Listing
    std::vector<KeeperRelay> relays;    // of each token's newest press that opened any
    std::vector<EarlierRelay> earlier;  // of earlier presses, listed by adb
    std::optional<std::set<std::string>> tokens_in_file;  // nothing: the file can't be read
    std::set<std::string> revoked;                        // relay addresses the watcher detached
    std::set<std::string> busy;  // relays (and "adb server") with an action under way
    // Relays whose phone could not be reached by a connection adb made since the last look, with
    // when the latest such connection's dial to the phone began.
    std::map<std::string, KeeperClock::time_point> unreachable;
    // When the actions that ended since the last look ended, per relay.
    std::map<std::string, KeeperClock::time_point> ended;
    // The keeper's waits: its grace, claim and offline limits and its backoffs.
    KeeperTimes times;
    // The address relays were last opened again on, the machine's new one, since the latest
    // press; empty when none were.
    std::string moved_to;
};

// What the keeper remembers of one wanted relay between decisions.
struct RelayMemory {
    KeeperClock::time_point first_seen;
    std::optional<KeeperClock::time_point> offline_since;
    KeeperClock::time_point next_attempt;                 // no attempt before this
    std::optional<KeeperClock::time_point> last_attempt;  // the keeper's latest, if any
    // The wait after the next attempt and after the last; both start at the first backoff.
    KeeperClock::duration backoff = KeeperTimes{}.first_backoff;
    KeeperClock::duration wait = KeeperTimes{}.first_backoff;
    bool attached_once = false;  // adb has listed it as device
};

// Whether the relay's phone has not answered lately: the keeper has tried it and adb never listed
// it as device, or the keeper has tried it twice since adb last did (each attempt doubles the
// backoff, adb's listing resets it), so that an attempt since has failed. Such a relay is shown
// not answering, and the keeper's actions on it wait behind those of phones that just dropped.
[[nodiscard]] bool phone_not_answering(const RelayMemory& relay, const KeeperTimes& times);

// When the keeper detaches again a relay that is no longer wanted and that adb still lists.
struct DetachAgain {
    KeeperClock::time_point next_detach;
    KeeperClock::duration backoff{};  // the wait that led to next_detach; doubles each time
};

// What the keeper remembers between decisions.
struct KeeperMemory {
    std::map<std::string, RelayMemory> relays;  // of the relays whose tokens are in the file
    std::set<std::string> let_go;  // earlier presses' relays (and second ones of a phone) let go
    // The relays no longer wanted that adb listed at the last decision, with their next detach.
    std::map<std::string, DetachAgain> detach_again;
    // Since when each token of a relay has been missing from the token file.
    std::map<std::string, KeeperClock::time_point> tokens_gone_since;
    // Since when the keeper has followed the list of the server it follows now.
    std::optional<KeeperClock::time_point> listing_since;
    KeeperClock::time_point next_server_start{};
    // The wait after the next server start and after the last. A keeper with shorter times than
    // the program's starts from first_keeper_memory.
    KeeperClock::duration server_backoff = KeeperTimes{}.first_server_backoff;
    KeeperClock::duration server_wait = KeeperTimes{}.first_server_backoff;
    // Each relay's state after the decision (relay_states.h): every relay the keeper has known.
    std::map<std::string, RelayStatus> states;
};

// What a keeper with these waits remembers before its first decision.
[[nodiscard]] KeeperMemory first_keeper_memory(const KeeperTimes& times);

enum class KeeperStep {
    Connect,      // host:connect
    Reconnect,    // host:disconnect, then host:connect
    Detach,       // host:disconnect
    StartServer,  // an adb server's start (once for every relay due)
};

struct KeeperAction {
    KeeperStep step = KeeperStep::Connect;
    std::string address;  // the relay; for StartServer the first relay due
    std::string why;
    // The relay's phone is not answering (phone_not_answering): such actions never take every
    // worker, and wait behind those of phones that just dropped.
    bool retry = false;
    // The step is skipped when adb lists the relay as device by the time it runs.
    bool unless_device = true;
    // A Detach of a relay that is no longer wanted: its door closes (its adb connections end and
    // it takes no new one) before host:disconnect.
    bool unwanted = false;
};

// The key under which a StartServer action is busy.
inline constexpr const char* keeper_server_key = "adb server";

struct KeeperDecision {
    std::vector<KeeperAction> actions;
    KeeperMemory memory;
};

// A relay is wanted while its token is in the file and it carries no revocation mark. Each wanted
// relay past its grace and its backoff, and with no action under way, is acted on: missing from
// the list, a Connect; listed offline while its phone can't be reached (adb re-dials it in vain),
// a Detach at once (unless the report's dial began before the keeper's latest attempt of the
// relay: it tells nothing of that attempt); offline for longer than the limit, a Reconnect; listed
// as device, nothing and its backoff reset. Each attempt doubles the relay's backoff, timed from
// the attempt's end. An earlier press's relay listed by adb (or a second relay of a phone in the
// newest press) is let go when the newest press's relay of its phone is listed as device or the
// newest press no longer lists its phone; a relay whose token has been out of the file for a whole
// look is let go at once. A relay let go is detached (unwanted), and again on its own backoff for
// as long as adb lists it; so is a revoked relay that adb still lists, from a backoff after the
// revocation watcher's own detach.
// With no server, a StartServer on the server's own backoff (no attempt of any relay); with nothing
// known of the server, no action. A busy relay is remembered as it was. The memory after holds
// each relay's state (relay_states.h).
[[nodiscard]] KeeperDecision decide_keeper_actions(const KeeperView& view,
                                                   const KeeperMemory& memory);
