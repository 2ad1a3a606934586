/*
 * Checks decide_keeper_actions as a table of cases, with a fixed time and no real waiting. Each
 * case gives the server's state, a device list as text and what the keeper remembers per relay;
 * the test builds a view from these, asks for one decision, and compares its actions and the new
 * memory with the expected ones. Both sides are compared as short text lines, so a failure shows
 * the difference readably.
 */
#include "actions/keeper_decision.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

using std::chrono::seconds;

// Times in the cases are offsets from this one moment, so results don't depend on when the test
// runs. The hour leaves room for the earlier moments that known() subtracts.
const KeeperClock::time_point kNow = KeeperClock::time_point{} + std::chrono::hours(1);
const std::string kA = "10.0.0.1:4001";  // token t1
const std::string kB = "10.0.0.1:4002";  // token t2

// A relay the keeper has known for a minute: past its grace, with this backoff and next attempt
// (seconds from now), and offline since this many seconds ago when given.
RelayMemory known(int backoff, int next_in = 0, std::optional<int> offline_for = std::nullopt) {
    // With the defaults the next attempt is due exactly now, and the relay isn't offline. For
    // example, known(2, 0, 11) is due now with a backoff of 2 s and has been offline for 11 s.
    RelayMemory memory;
    memory.first_seen = kNow - seconds(60);
    memory.next_attempt = kNow + seconds(next_in);
    memory.backoff = seconds(backoff);
    if (offline_for) memory.offline_since = kNow - seconds(*offline_for);
    return memory;
}

// "address backoff=N next=+N offline=-N|none" per remembered relay.
std::vector<std::string> describe(const std::map<std::string, RelayMemory>& memory) {
    std::vector<std::string> lines;
    for (const auto& [address, relay] : memory) {
        // The cast cuts off fractions of a second, so a deviation below one second would not show
        // in the text.
        const auto in = [](KeeperClock::duration d) {
            return std::to_string(std::chrono::duration_cast<seconds>(d).count());
        };
        // The ending " new" means the relay was first seen at kNow, thus entered the memory with
        // this decision; known() puts that moment 60 s back.
        lines.push_back(
            address + " backoff=" + in(relay.backoff) + " next=+" + in(relay.next_attempt - kNow) +
            " offline=" + (relay.offline_since ? "-" + in(kNow - *relay.offline_since) : "none") +
            (relay.first_seen == kNow ? " new" : ""));
    }
    return lines;
}

std::vector<std::string> describe(const std::vector<KeeperAction>& actions) {
    std::vector<std::string> lines;
    for (const KeeperAction& action : actions) {
        // Any step other than Connect and Reconnect reads as a server start.
        const char* step = action.step == KeeperStep::Connect     ? "connect "
                           : action.step == KeeperStep::Reconnect ? "reconnect "
                                                                  : "start-server for ";
        lines.push_back(step + action.address + (action.retry ? " (retry)" : ""));
    }
    return lines;
}

// The cases fill this by position, so a field added or moved here means changing every case in
// kCases.
struct DecisionCase {
    const char* name;
    AdbServerView server;
    std::string list;  // a host:track-devices list
    // Nothing stands for a file that could not be read, and the memory then stays as it was; an
    // empty set is a file that was read but has no tokens, and the relay is then forgotten.
    std::optional<std::set<std::string>> tokens;
    std::set<std::string> revoked;
    // Relay addresses, or keeper_server_key while a server start is under way.
    std::set<std::string> busy;
    std::map<std::string, RelayMemory> before;
    std::vector<std::string> actions;
    // In address order, since the memory is a std::map: kA's line comes before kB's.
    std::vector<std::string> after;
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class KeeperDecisionTable : public testing::TestWithParam<DecisionCase> {};

TEST_P(KeeperDecisionTable, ActsOnWantedRelaysOnly) {
    const DecisionCase& c = GetParam();
    KeeperView view;
    view.now = kNow;
    view.server = c.server;
    view.devices = parse_adb_device_list(c.list).devices;
    // Both relays are offered in every case. Where the file holds only t1, kB must turn up neither
    // in the actions nor in the memory, even when the device list shows it online.
    view.relays = {{kA, "t1"}, {kB, "t2"}};
    view.tokens_in_file = c.tokens;
    view.revoked = c.revoked;
    view.busy = c.busy;
    const KeeperDecision decision = decide_keeper_actions(view, c.before);
    EXPECT_EQ(describe(decision.actions), c.actions);
    EXPECT_EQ(describe(decision.memory), c.after);
}

// This and the strings above must stay defined before kCases, which copies them while it is being
// initialized.
const std::set<std::string> kOnlyT1{"t1"};
const std::string kBOnline = kB + "\tdevice\n";

// An attempt sets the next one a full old backoff ahead and then doubles the backoff, up to 300 s:
// known(2) gives next=+2 and backoff=4, known(256) gives next=+256 and backoff=300. Attempts at a
// backoff of 2 s are no retry, those at 8 s and more are. Offline for 10 s still waits, 11 s
// reconnects and clears the offline time. With no server, a single start is asked for, yet the
// backoff of both due relays moves on.
const DecisionCase kCases[] = {
    {"MissingIsConnected",
     AdbServerView::Listing,
     kBOnline,
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {"connect " + kA},
     {kA + " backoff=4 next=+2 offline=none"}},
    {"NewRelayLeftToItsOwnConnect",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {},
     {},
     {kA + " backoff=2 next=+0 offline=none new"}},
    {"MissingWaitsOutItsBackoff",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(4, 1)}},
     {},
     {kA + " backoff=4 next=+1 offline=none"}},
    {"OfflineSeenFirstStartsItsClock",
     AdbServerView::Listing,
     kA + "\toffline\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=-0"}},
    {"OfflineForTenSecondsWaits",
     AdbServerView::Listing,
     kA + "\toffline\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(2, 0, 10)}},
     {},
     {kA + " backoff=2 next=+0 offline=-10"}},
    {"OfflineOverTenSecondsReconnected",
     AdbServerView::Listing,
     kA + "\toffline\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(2, 0, 11)}},
     {"reconnect " + kA},
     {kA + " backoff=4 next=+2 offline=none"}},
    {"DeviceResetsTheBackoff",
     AdbServerView::Listing,
     kA + "\tdevice\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(64, 30, 20)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"}},
    {"ConnectingLeftToAdb",
     AdbServerView::Listing,
     kA + "\tconnecting\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(2, 0, 20)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"}},
    {"RevokedStaysDetached",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {kA},
     {},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"}},
    {"RevocationClearedConnectsAtOnce",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {"connect " + kA},
     {kA + " backoff=4 next=+2 offline=none"}},
    {"TokenGoneFromTheFileLetGo",
     AdbServerView::Listing,
     "",
     std::set<std::string>{},
     {},
     {},
     {{kA, known(2)}},
     {},
     {}},
    {"TokenFileUnreadableChangesNothing",
     AdbServerView::Listing,
     "",
     std::nullopt,
     {},
     {},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"}},
    {"BackoffDoublesUpToFiveMinutes",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(256)}},
     {"connect " + kA + " (retry)"},
     {kA + " backoff=300 next=+256 offline=none"}},
    {"BackoffStaysAtFiveMinutes",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(300)}},
     {"connect " + kA + " (retry)"},
     {kA + " backoff=300 next=+300 offline=none"}},
    {"OneDeadPhoneDelaysNoOther",
     AdbServerView::Listing,
     "",
     std::set<std::string>{"t1", "t2"},
     {},
     {},
     {{kA, known(300, 200)}, {kB, known(2)}},
     {"connect " + kB},
     {kA + " backoff=300 next=+200 offline=none", kB + " backoff=4 next=+2 offline=none"}},
    {"NoServerStartsItOnceForAllDue",
     AdbServerView::Absent,
     "",
     std::set<std::string>{"t1", "t2"},
     {},
     {},
     {{kA, known(2)}, {kB, known(8)}},
     {"start-server for " + kA},
     {kA + " backoff=4 next=+2 offline=none", kB + " backoff=16 next=+8 offline=none"}},
    {"NoServerWaitsOutTheBackoff",
     AdbServerView::Absent,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(4, 3)}},
     {},
     {kA + " backoff=4 next=+3 offline=none"}},
    {"OtherVersionLeftAlone",
     AdbServerView::OtherVersion,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"}},
    {"NothingKnownNothingDone",
     AdbServerView::Unknown,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"}},
    {"BusyRelayLeftAsItWas",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {kA},
     {{kA, known(2, 0, 30)}},
     {},
     {kA + " backoff=2 next=+0 offline=-30"}},
    {"ServerStartUnderWayNoOther",
     AdbServerView::Absent,
     "",
     kOnlyT1,
     {},
     {keeper_server_key},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"}},
    {"FailedAttemptsMakeARetry",
     AdbServerView::Listing,
     kA + "\toffline\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(8, 0, 11)}},
     {"reconnect " + kA + " (retry)"},
     {kA + " backoff=16 next=+8 offline=none"}},
};

// GoogleTest needs the names this generator gives to be unique and made of letters, digits and
// underscores, which matters when naming a new case.
INSTANTIATE_TEST_SUITE_P(Cases, KeeperDecisionTable, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase{});

}  // namespace
