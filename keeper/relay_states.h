#pragma once

#include <map>
#include <string>
#include <vector>

#include "keeper/keeper_decision.h"
#include "keeper/relay_state.h"

// Each relay's state after one of the keeper's decisions, from what the decision saw, remembers
// and did: the newest presses' relays (and those KẾT NỐI MIRELKA wished for) from the token file,
// the marks, adb's list and the keeper's memory and actions; the earlier presses' relays that adb
// lists from the list; every other relay known `before` as let go. A relay whose state stays keeps
// its `since` (and its reason and `via` when none is given now). The decision calls it; the
// window's farm view only puts its result into words.
[[nodiscard]] std::map<std::string, RelayStatus> relay_states(
    const KeeperView& view, const KeeperMemory& after, const std::vector<KeeperAction>& actions,
    const std::map<std::string, RelayStatus>& before);
