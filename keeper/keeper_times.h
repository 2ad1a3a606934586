#pragma once

#include <chrono>
#include <string>

// The attachment keeper's waits, in one place. The program keeps the values below; a build for
// the end-to-end test shortens them all alike (keeper_times_divided_by), so that every rule keeps
// its proportions among the keeper's waits (adb's own waits stay as they are).

using KeeperClock = std::chrono::steady_clock;

struct KeeperTimes {
    // A relay is left to LOAD TOKEN's own connect while it runs and for this long after it
    // ended, until adb lists it as device.
    KeeperClock::duration new_relay_grace = std::chrono::seconds(10);
    // ... but for no longer than this after the keeper first saw it: LOAD TOKEN sends 64 connects
    // at a time, and a press with many phones that never answer (adb waits 10 s for each) queues
    // the others' connects behind them. A keeper connect beside a late one of LOAD
    // TOKEN costs a request; LOAD TOKEN's then finds the phone attached.
    KeeperClock::duration load_claim_limit = std::chrono::seconds(10);
    // A relay listed offline for longer than this is detached and attached again.
    KeeperClock::duration offline_limit = std::chrono::seconds(10);
    // The wait after a relay's first attempt; it doubles with each further attempt up to the
    // longest, which keeps a phone that answers again within about half a minute of being
    // attached.
    KeeperClock::duration first_backoff = std::chrono::seconds(2);
    KeeperClock::duration longest_backoff = std::chrono::seconds(20);
    // The waits between adb server starts while none answers.
    KeeperClock::duration first_server_backoff = std::chrono::seconds(2);
    KeeperClock::duration longest_server_backoff = std::chrono::seconds(60);
    // The longest a look waits for adb's next list (or, with no list followed, between looks).
    std::chrono::milliseconds look_interval = std::chrono::seconds(1);
    // Lists that follow one another closer than this are read as they come and decided on
    // together, the newest then; a change in what is known of the server is decided on at once.
    std::chrono::milliseconds decision_spacing = std::chrono::milliseconds(100);
    // The longest an action waits for adb's answer to host:connect; adb goes on connecting after
    // that, and the device list tells the outcome.
    std::chrono::milliseconds connect_handoff = std::chrono::seconds(1);
};

// The program's waits, each divided by `divisor` (a divisor below 1 counts as 1).
[[nodiscard]] KeeperTimes keeper_times_divided_by(int divisor);

// A wait as the keeper's lines name it: "10 s" when whole seconds, else "2500 ms".
[[nodiscard]] std::string keeper_time_text(KeeperClock::duration wait);
