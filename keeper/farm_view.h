#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "keeper/keeper_decision.h"
#include "keeper/relay_state.h"

// The farm at a glance: each relay's state as the keeper's latest decision gave it
// (relay_state.h), with when it began by the wall clock, and the counts of the newest presses'
// phones. It adds no rule of its own; the words are in farm_view_text.h.

// A relay's state as the window shows it.
struct ShownRelay {
    RelayStatus status;
    LocalTime since;  // when it came into this state, by the wall clock

    bool operator==(const ShownRelay& other) const;
    bool operator!=(const ShownRelay& other) const { return !(*this == other); }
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
    std::map<std::string, ShownRelay> relays;  // every relay the keeper has known, by address
    std::string moved_to;  // the machine's new address the relays moved to since the last press
    // Counts up whenever something shown changed: an unchanged view need not be shown again.
    std::uint64_t revision = 0;
};

// What the keeper knew at one decision: its view and its memory after deciding.
struct FarmSnapshot {
    const KeeperView& view;
    const KeeperMemory& memory;
    LocalTime clock;  // the wall clock at view.now
};

// The relays' states in `snapshot`, each since the wall clock of the decision that put it into
// that state (the clock now, or as shown `before`); the revision counts up when anything changed.
[[nodiscard]] FarmView farm_view(const FarmSnapshot& snapshot, const FarmView& before);
