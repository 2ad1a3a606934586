#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "keeper/keeper_decision.h"

// The farm at a glance: from what the attachment keeper knew at one decision, each relay's state
// as the window shows it and the counts of the newest presses' phones. No input or output of its
// own; the texts are in farm_view_text.h.

// A relay's state as the window shows it.
enum class RelayShown {
    InAdb,         // adb lists it as device
    Coming,        // LOAD TOKEN or the keeper is attaching it, or adb is (connecting, offline)
    NotAnswering,  // its phone has not answered lately: the keeper tries again on its wait
    Detached,      // revoked, or its token taken out of the file: the keeper leaves it out
    OtherState,    // adb lists it in a state of its own (unauthorized, no permissions ...)
    LetGo,         // a relay of an earlier press: a later one looks after its phone
    NoServer,      // no adb server of the program's version lists devices
};

// Why a relay is in its state, when the keeper, the watcher or the token file said so.
enum class RelayReason {
    None,
    Loading,         // LOAD TOKEN's own connect is under way
    NotListed,       // the keeper connects it: adb does not list it
    OfflineTooLong,  // the keeper reconnects it: offline for over the keeper's limit
    Unreachable,     // the keeper detached it: adb re-dials it, and its phone can't be reached
    RetryWait,       // the keeper's attempts failed; it tries again on its wait
    Revoked,         // the revocation watcher detached it: the service refused its token
    TokenGone,       // its token is no longer in the token file
    PhoneAttached,   // let go: its phone is attached through the newest press's relay (`via`)
    PhoneNotRented,  // let go: the newest press no longer lists its phone
    TokenRefused,    // let go: a later press was refused, or rents nothing
    EarlierPress,    // a relay of an earlier press, no longer followed
    ServerAbsent,    // no adb server answers (the keeper starts one)
    ServerUnknown,   // nothing is known of the server yet
};

struct RelayStatus {
    RelayShown state = RelayShown::Coming;
    RelayReason reason = RelayReason::None;
    std::string via;        // PhoneAttached: the relay its phone is attached through
    std::string adb_state;  // OtherState: adb's own words
    std::string wait;       // RetryWait: the keeper's wait between attempts ("8 s")
    LocalTime since;        // when it came into this state
    bool newest = true;     // of its token's newest press (counted in the status bar)

    bool operator==(const RelayStatus& other) const;
    bool operator!=(const RelayStatus& other) const { return !(*this == other); }
};

// The newest presses' phones by their state.
struct FarmCounts {
    std::size_t phones = 0;
    std::size_t in_adb = 0;
    std::size_t coming = 0;
    std::size_t not_answering = 0;
    std::size_t detached = 0;
    std::size_t other_state = 0;

    bool operator==(const FarmCounts& other) const;
};

struct FarmView {
    bool pressed = false;  // a press has opened relays that the keeper looked after
    AdbServerView server = AdbServerView::Unknown;  // as the keeper saw it
    FarmCounts counts;
    std::map<std::string, RelayStatus> relays;  // every relay seen, by address
    // Counts up whenever something shown changed: an unchanged view need not be shown again.
    std::uint64_t revision = 0;
};

// What the keeper knew at one decision: its view, its memory after deciding, and what it decided.
struct FarmSnapshot {
    const KeeperView& view;
    const KeeperMemory& memory;
    const std::vector<KeeperAction>& actions;
    LocalTime clock;  // the wall clock then
};

// Each relay's state in `snapshot`: the newest presses' relays from adb's list, the marks, the
// token file and the keeper's memory and actions; the earlier presses' relays that adb lists from
// the list; every other relay seen `before` as let go. A relay whose state stays keeps its
// `since` (and its reason when none is given now); the revision counts up when anything changed.
FarmView farm_view(const FarmSnapshot& snapshot, const FarmView& before);
