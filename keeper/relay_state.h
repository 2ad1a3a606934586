#pragma once

#include <string>

#include "keeper/keeper_times.h"

// Each relay's state as the keeper decided it: the one place where a relay is said to be in adb,
// coming, not answering, detached, let go or in a state of adb's own. The keeper's decision gives
// it (relay_states.h); the window's status bar and tooltips only put it into words.

enum class RelayState {
    InAdb,         // adb lists it as device
    Coming,        // LOAD TOKEN or the keeper is attaching it, or adb is (connecting, offline)
    NotAnswering,  // its phone has not answered lately: the keeper tries again on its wait
    Detached,      // revoked, or its token taken out of the file: the keeper leaves it out
    OtherState,    // adb lists it in a state of its own (unauthorized, no permissions ...)
    LetGo,         // a relay of an earlier press: a later one looks after its phone
    NoServer,      // no adb server lists devices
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
    Moved,           // opened again on the machine's new address, as `via`
    PhoneNotRented,  // let go: the newest press no longer lists its phone
    TokenRefused,    // let go: a later press was refused, or rents nothing
    EarlierPress,    // a relay of an earlier press, no longer followed
    ServerAbsent,    // no adb server answers (the keeper starts one)
    ServerUnknown,   // nothing is known of the server yet
};

struct RelayStatus {
    RelayState state = RelayState::Coming;
    RelayReason reason = RelayReason::None;
    std::string via;                // PhoneAttached: the relay its phone is attached through
    std::string adb_state;          // OtherState: adb's own words
    KeeperClock::duration wait{};   // RetryWait: the keeper's wait between attempts
    KeeperClock::time_point since;  // the decision that put it into this state
    bool newest = true;             // of its token's newest press (counted in the status bar)

    bool operator==(const RelayStatus& other) const;
    bool operator!=(const RelayStatus& other) const { return !(*this == other); }
};
