#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "actions/keeper_decision.h"
#include "actions/revocation_marks.h"
#include "relay/device_registry.h"
#include "service/sleeper.h"
#include "service/token_source.h"

// What the attachment keeper works with; the referenced objects must outlive the keeper.
struct KeeperParts {
    std::uint16_t adb_port = 5037;  // adb's server on 127.0.0.1
    const DeviceRegistry& registry;
    TokenSource tokens;  // read afresh at every look
    const RevocationMarks& marks;
    // The program's own adb's version (`adb version`); asked at most once, when a server first
    // answers; nothing when that adb gives none (then any server is taken as its own).
    std::function<std::optional<int>()> own_adb_version;
    // adb start-server with the program's adb, one start at a time in the process.
    std::function<void()> start_server;
    std::function<KeeperClock::time_point()> now;
    // The one-second wait between looks while no device list is followed; false ends the keeper.
    Sleeper sleep;
};

// The attachment keeper: follows adb's device list over adb's protocol (host:version, then
// host:track-devices) and keeps every wanted relay attached (decide_keeper_actions), with
// host:connect and host:disconnect on short connections of its own, one at a time. Writes a
// throttled line per attempt and outcome. Runs for the life of the process (until `sleep`
// returns false); catches everything.
void keep_relays_attached(const KeeperParts& parts);
