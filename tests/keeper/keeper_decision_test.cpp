#include "keeper/keeper_decision.h"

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

const KeeperClock::time_point kNow = KeeperClock::time_point{} + std::chrono::hours(1);
const std::string kA = "10.0.0.1:4001";  // token t1
const std::string kB = "10.0.0.1:4002";  // token t2

// A relay the keeper has known for a minute and seen attached: past its grace, with this backoff
// and next attempt (seconds from now), and offline since this many seconds ago when given.
RelayMemory known(int backoff, int next_in = 0, std::optional<int> offline_for = std::nullopt) {
    RelayMemory memory;
    memory.first_seen = kNow - seconds(60);
    memory.next_attempt = kNow + seconds(next_in);
    memory.backoff = seconds(backoff);
    memory.wait = seconds(std::max(backoff / 2, 2));
    memory.attached_once = true;
    if (offline_for) memory.offline_since = kNow - seconds(*offline_for);
    return memory;
}

// The same, never listed as device.
RelayMemory never_attached(int backoff, int next_in = 0) {
    RelayMemory memory = known(backoff, next_in);
    memory.attached_once = false;
    return memory;
}

// A relay first seen 5 s ago, with this backoff, never attached.
RelayMemory recently_seen(int backoff) {
    RelayMemory memory = known(backoff);
    memory.first_seen = kNow - seconds(5);
    memory.attached_once = false;
    return memory;
}

// The same, listed as device since.
RelayMemory recently_attached(int backoff) {
    RelayMemory memory = recently_seen(backoff);
    memory.attached_once = true;
    return memory;
}

// The same memory, with the keeper's latest attempt this many seconds ago.
RelayMemory attempted(RelayMemory memory, int ago) {
    memory.last_attempt = kNow - seconds(ago);
    return memory;
}

std::string in_seconds(KeeperClock::duration d) {
    return std::to_string(std::chrono::duration_cast<seconds>(d).count());
}

// "address backoff=N next=+N offline=-N|none" per remembered relay, then "server next=+N" when
// a server start is waited for.
std::vector<std::string> describe(const KeeperMemory& memory) {
    std::vector<std::string> lines;
    for (const auto& [address, relay] : memory.relays) {
        lines.push_back(
            address + " backoff=" + in_seconds(relay.backoff) + " next=+" +
            in_seconds(relay.next_attempt - kNow) + " offline=" +
            (relay.offline_since ? "-" + in_seconds(kNow - *relay.offline_since) : "none") +
            (relay.first_seen == kNow ? " new" : ""));
    }
    if (memory.next_server_start > kNow)
        lines.push_back("server next=+" + in_seconds(memory.next_server_start - kNow));
    return lines;
}

std::vector<std::string> describe(const std::vector<KeeperAction>& actions) {
    std::vector<std::string> lines;
    for (const KeeperAction& action : actions) {
        const char* step = action.step == KeeperStep::Connect     ? "connect "
                           : action.step == KeeperStep::Reconnect ? "reconnect "
                           : action.step == KeeperStep::Detach    ? "detach "
                                                                  : "start-server for ";
        lines.push_back(step + action.address + (action.retry ? " (retry)" : ""));
    }
    return lines;
}

KeeperMemory remembering(std::map<std::string, RelayMemory> relays) {
    KeeperMemory memory;
    memory.relays = std::move(relays);
    return memory;
}

struct DecisionCase {
    const char* name;
    AdbServerView server;
    std::string list;  // a host:track-devices list
    std::optional<std::set<std::string>> tokens;
    std::set<std::string> revoked;
    std::set<std::string> busy;
    std::map<std::string, RelayMemory> before;
    std::vector<std::string> actions;
    std::vector<std::string> after;
    std::map<std::string, int> unreachable = {};  // when the reported dial began, seconds ago
    std::map<std::string, int> ended_ago = {};    // seconds
    // kA's LOAD TOKEN connect: under way, or ended this many seconds ago.
    bool a_loading = false;
    std::optional<int> a_loaded_ago = std::nullopt;
    int next_server_start_in = 0;
    int listing_for = 3600;  // seconds the server now followed has been listing
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class KeeperDecisionTable : public testing::TestWithParam<DecisionCase> {};

TEST_P(KeeperDecisionTable, ActsOnWantedRelaysOnly) {
    const DecisionCase& c = GetParam();
    KeeperView view;
    view.now = kNow;
    view.server = c.server;
    view.devices = parse_adb_device_list(c.list).devices;
    KeeperRelay a{kA, "t1", "phone-a:5555", c.a_loading, std::nullopt};
    if (c.a_loaded_ago) a.loaded_at = kNow - seconds(*c.a_loaded_ago);
    view.relays = {a, {kB, "t2", "phone-b:5555", false, std::nullopt}};
    view.tokens_in_file = c.tokens;
    view.revoked = c.revoked;
    view.busy = c.busy;
    for (const auto& [key, ago] : c.unreachable) view.unreachable[key] = kNow - seconds(ago);
    for (const auto& [key, ago] : c.ended_ago) view.ended[key] = kNow - seconds(ago);
    KeeperMemory before = remembering(c.before);
    before.next_server_start = kNow + seconds(c.next_server_start_in);
    before.listing_since = kNow - seconds(c.listing_for);
    const KeeperDecision decision = decide_keeper_actions(view, before);
    EXPECT_EQ(describe(decision.actions), c.actions);
    EXPECT_EQ(describe(decision.memory), c.after);
}

const std::set<std::string> kOnlyT1{"t1"};
const std::string kBOnline = kB + "\tdevice\n";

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
    {"BackoffDoublesUpToTwentySeconds",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(16)}},
     {"connect " + kA + " (retry)"},
     {kA + " backoff=20 next=+16 offline=none"}},
    {"BackoffStaysAtTwentySeconds",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(20)}},
     {"connect " + kA + " (retry)"},
     {kA + " backoff=20 next=+20 offline=none"}},
    {"OneDeadPhoneDelaysNoOther",
     AdbServerView::Listing,
     "",
     std::set<std::string>{"t1", "t2"},
     {},
     {},
     {{kA, known(20, 15)}, {kB, known(2)}},
     {"connect " + kB},
     {kA + " backoff=20 next=+15 offline=none", kB + " backoff=4 next=+2 offline=none"}},
    {"NeverAttachedIsARetry",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, never_attached(2)}},
     {"connect " + kA + " (retry)"},
     {kA + " backoff=4 next=+2 offline=none"}},
    {"NoServerStartsItOnceAndCountsNoRelayAttempt",
     AdbServerView::Absent,
     "",
     std::set<std::string>{"t1", "t2"},
     {},
     {},
     {{kA, known(2)}, {kB, known(8)}},
     {"start-server for " + kA},
     {kA + " backoff=2 next=+0 offline=none", kB + " backoff=8 next=+0 offline=none",
      "server next=+2"}},
    {"NoServerWaitsOutTheServersBackoff",
     AdbServerView::Absent,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none", "server next=+3"},
     {},
     {},
     false,
     std::nullopt,
     3},
    {"NoServerWaitsOutTheRelaysBackoff",
     AdbServerView::Absent,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(4, 3)}},
     {},
     {kA + " backoff=4 next=+3 offline=none"}},
    {"UnreachableWhileOfflineDetachedAtOnce",
     AdbServerView::Listing,
     kA + "\toffline\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(8, 5, 1)}},
     {"detach " + kA + " (retry)"},
     {kA + " backoff=8 next=+5 offline=none"},
     {{kA, 0}}},
    // adb's dial through the relay began before the keeper's reconnect: it says nothing of it.
    {"StaleUnreachableReportPassedOver",
     AdbServerView::Listing,
     kA + "\toffline\n",
     kOnlyT1,
     {},
     {},
     {{kA, attempted(known(8, 5, 1), 3)}},
     {},
     {kA + " backoff=8 next=+5 offline=-1"},
     {{kA, 60}}},
    {"UnreachableButListedAsDeviceLeftAlone",
     AdbServerView::Listing,
     kA + "\tdevice\n",
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"},
     {{kA, 0}}},
    {"WaitCountsFromTheAttemptsEnd",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(8)}},  // decided 4 s ago, ended 1 s ago
     {},
     {kA + " backoff=8 next=+3 offline=none"},
     {},
     {{kA, 1}}},
    {"LoadTokensConnectUnderWayLeftToIt",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, recently_seen(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"},
     {},
     {},
     true},
    {"LoadTokensConnectOfAnAttachedRelayNoLongerHoldsIt",
     AdbServerView::Absent,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, recently_attached(2)}},
     {"start-server for " + kA},
     {kA + " backoff=2 next=+0 offline=none", "server next=+2"},
     {},
     {},
     true},
    {"LoadTokensConnectQueuedForLongIsTheKeepersToo",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, never_attached(2)}},  // seen a minute ago
     {"connect " + kA + " (retry)"},
     {kA + " backoff=4 next=+2 offline=none"},
     {},
     {},
     true},
    {"GraceCountsFromTheEndOfLoadTokensConnect",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, never_attached(2)}},
     {},
     {kA + " backoff=2 next=+0 offline=none"},
     {},
     {},
     false,
     9},
    {"NoGraceForAConnectThatEndedBeforeTheServerNowFollowed",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, never_attached(2)}},
     {"connect " + kA + " (retry)"},
     {kA + " backoff=4 next=+2 offline=none"},
     {},
     {},
     false,
     2,
     0,
     1},
    {"GracePastAfterLoadTokensConnect",
     AdbServerView::Listing,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, never_attached(2)}},
     {"connect " + kA + " (retry)"},
     {kA + " backoff=4 next=+2 offline=none"},
     {},
     {},
     false,
     11},
    {"AttachedOnceNeedsNoGrace",
     AdbServerView::Absent,
     "",
     kOnlyT1,
     {},
     {},
     {{kA, known(2)}},
     {"start-server for " + kA},
     {kA + " backoff=2 next=+0 offline=none", "server next=+2"},
     {},
     {},
     false,
     1},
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

INSTANTIATE_TEST_SUITE_P(Cases, KeeperDecisionTable, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase{});

// An earlier press's relay kOld of a phone that the newest press reaches through kA.
const std::string kOld = "10.0.0.1:3001";

const std::string kBoth = kA + "\tdevice\n" + kOld + "\tdevice\n";

// One case of letting a relay go, built by name: adb lists both relays as device, kA is the
// newest press's relay of the phone, kOld an earlier press's, unless the case says otherwise.
struct LetGoCase {
    explicit LetGoCase(const char* case_name) : name(case_name) {}
    LetGoCase& listed(std::string devices) {
        list = std::move(devices);
        return *this;
    }
    LetGoCase& earlier_is(EarlierRelay relay) {
        earlier = std::move(relay);
        return *this;
    }
    LetGoCase& let_go_before() {
        before.let_go.insert(kOld);
        return *this;
    }
    LetGoCase& detach_again_in(int next_in) {
        before.detach_again[kOld] = {kNow + seconds(next_in), seconds(4)};
        return *this;
    }
    LetGoCase& token_gone_for(int gone_for) {
        before.tokens_gone_since["t2"] = kNow - seconds(gone_for);
        return *this;
    }
    LetGoCase& acts(std::vector<std::string> expected) {
        actions = std::move(expected);
        return *this;
    }
    LetGoCase& remembers_let_go() {
        let_go_after = true;
        return *this;
    }

    const char* name;
    std::string list = kBoth;
    EarlierRelay earlier{kOld, "t1", kA, true};
    KeeperMemory before = remembering({{kA, known(2)}});
    std::vector<std::string> actions;
    bool let_go_after = false;
};

void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

class KeeperLetGoTable : public testing::TestWithParam<LetGoCase> {};

TEST_P(KeeperLetGoTable, EachPhoneOnceInAdb) {
    const LetGoCase& c = GetParam();
    KeeperView view;
    view.now = kNow;
    view.server = AdbServerView::Listing;
    view.devices = parse_adb_device_list(c.list).devices;
    view.relays = {{kA, "t1", "phone-a:5555", false, std::nullopt}};
    view.earlier = {c.earlier};
    view.tokens_in_file = std::set<std::string>{"t1"};
    const KeeperDecision decision = decide_keeper_actions(view, c.before);
    EXPECT_EQ(describe(decision.actions), c.actions);
    EXPECT_EQ(decision.memory.let_go.count(kOld) != 0, c.let_go_after);
    for (const KeeperAction& action : decision.actions) {
        EXPECT_FALSE(action.unless_device);
        EXPECT_TRUE(action.unwanted);  // its door closes before the disconnect
    }
}

const LetGoCase kLetGoCases[] = {
    LetGoCase("NewestAttachedDetachesTheEarlier").acts({"detach " + kOld}).remembers_let_go(),
    LetGoCase("NewestNotYetAttachedKeepsTheEarlier")
        .listed(kA + "\toffline\n" + kOld + "\tdevice\n"),
    LetGoCase("PhoneNoLongerRentedDetachedAtOnce")
        .earlier_is({kOld, "t1", std::nullopt, false})
        .acts({"detach " + kOld})
        .remembers_let_go(),
    LetGoCase("RefusedTokensEarlierRelayDetachedAtOnce")
        .earlier_is({kOld, "t1", std::nullopt, false, true})
        .acts({"detach " + kOld})
        .remembers_let_go(),
    // A token written twice, or a rental list naming a phone twice.
    LetGoCase("SecondRelayOfAPhoneInOnePressDetached")
        .earlier_is({kOld, "t1", kA, true, false, true})
        .acts({"detach " + kOld})
        .remembers_let_go(),
    // adb's answer to a disconnect does not tell whether the device left: its list does.
    LetGoCase("LetGoStillListedDetachedAgain")
        .let_go_before()
        .acts({"detach " + kOld})
        .remembers_let_go(),
    LetGoCase("LetGoStillListedWaitsItsBackoff")
        .let_go_before()
        .detach_again_in(1)
        .remembers_let_go(),
    // An editor that saves by truncating shows the file empty for a moment.
    LetGoCase("TokenJustGoneFromTheFileWaitsALook").earlier_is({kOld, "t2", kA, true}),
    LetGoCase("TokenGoneForALookDetached")
        .earlier_is({kOld, "t2", kA, true})
        .token_gone_for(2)
        .acts({"detach " + kOld}),
};

INSTANTIATE_TEST_SUITE_P(Cases, KeeperLetGoTable, testing::ValuesIn(kLetGoCases),
                         test_fixtures::NameOfCase{});

// A revoked relay that adb still lists (the watcher's disconnect lost a race with adb's own
// reconnect) is detached again, its door closed, once a backoff after the watcher's own detach.
TEST(KeeperDecision, ARevokedRelayAdbStillListsIsDetachedAgainAfterABackoff) {
    KeeperView view;
    view.now = kNow;
    view.server = AdbServerView::Listing;
    view.devices = parse_adb_device_list(kA + "\toffline\n").devices;
    view.relays = {{kA, "t1", "phone-a:5555", false, std::nullopt}};
    view.tokens_in_file = std::set<std::string>{"t1"};
    view.revoked = {kA};
    const KeeperDecision first = decide_keeper_actions(view, remembering({{kA, known(2)}}));
    EXPECT_TRUE(first.actions.empty());
    view.now = kNow + seconds(2);
    const KeeperDecision second = decide_keeper_actions(view, first.memory);
    ASSERT_EQ(describe(second.actions), std::vector<std::string>{"detach " + kA});
    EXPECT_TRUE(second.actions.front().unwanted);
    // Gone from adb's list: nothing more.
    view.devices.clear();
    view.now = kNow + seconds(60);
    EXPECT_TRUE(decide_keeper_actions(view, second.memory).actions.empty());
}

// Taken out of the token file, a relay is no longer the keeper's: once the token has been gone
// for a whole look, the relay is detached (its door closed first) while adb lists it.
TEST(KeeperDecision, ARelayWhoseTokenLeftTheFileIsDetachedAfterALook) {
    KeeperView view;
    view.now = kNow;
    view.server = AdbServerView::Listing;
    view.devices = parse_adb_device_list(kA + "\tdevice\n").devices;
    view.relays = {{kA, "t1", "phone-a:5555", false, std::nullopt}};
    view.tokens_in_file = std::set<std::string>{"t2"};
    const KeeperDecision first = decide_keeper_actions(view, remembering({{kA, known(2)}}));
    EXPECT_TRUE(first.actions.empty());
    EXPECT_EQ(first.memory.relays.count(kA), 0u);
    view.now = kNow + seconds(1);
    const KeeperDecision second = decide_keeper_actions(view, first.memory);
    ASSERT_EQ(describe(second.actions), std::vector<std::string>{"detach " + kA});
    EXPECT_TRUE(second.actions.front().unwanted);
    // Back in the file, the token is forgotten as gone: a later removal waits a look again.
    view.tokens_in_file = std::set<std::string>{"t1"};
    EXPECT_EQ(decide_keeper_actions(view, second.memory).memory.tokens_gone_since.count("t1"), 0u);
}

// The same rules with a test build's shorter waits (a quarter of the program's): each limit and
// backoff is the shorter one, and a line names the limit it used.
struct ShortTimesCase {
    const char* name;
    std::string list;
    RelayMemory before;
    bool a_loading;
    std::optional<std::chrono::milliseconds> a_loaded_ago;
    std::vector<std::string> actions;
    std::string why;  // of the first action
};

void PrintTo(const ShortTimesCase& c, std::ostream* out) { *out << c.name; }

class KeeperShortTimesTable : public testing::TestWithParam<ShortTimesCase> {};

// A relay on the shorter first backoff: known for a minute, seen attached and offline for
// `offline_for`; or first seen `seen_ago` ago and never attached.
RelayMemory short_offline(std::chrono::milliseconds offline_for) {
    RelayMemory memory = known(2, 0, 0);
    memory.backoff = memory.wait = std::chrono::milliseconds(500);
    memory.offline_since = kNow - offline_for;
    return memory;
}

RelayMemory short_never_attached(std::chrono::milliseconds seen_ago = std::chrono::minutes(1)) {
    RelayMemory memory = never_attached(2);
    memory.first_seen = kNow - seen_ago;
    memory.backoff = memory.wait = std::chrono::milliseconds(500);
    return memory;
}

TEST_P(KeeperShortTimesTable, ActsOnTheShorterWaits) {
    using std::chrono::milliseconds;
    const ShortTimesCase& c = GetParam();
    KeeperView view;
    view.now = kNow;
    view.server = AdbServerView::Listing;
    view.devices = parse_adb_device_list(c.list).devices;
    view.times = keeper_times_divided_by(4);
    KeeperRelay a{kA, "t1", "phone-a:5555", c.a_loading, std::nullopt};
    if (c.a_loaded_ago) a.loaded_at = kNow - *c.a_loaded_ago;
    view.relays = {a};
    view.tokens_in_file = kOnlyT1;
    KeeperMemory before = first_keeper_memory(view.times);
    before.listing_since = kNow - std::chrono::hours(1);
    before.relays[kA] = c.before;
    const KeeperDecision decision = decide_keeper_actions(view, before);
    EXPECT_EQ(describe(decision.actions), c.actions);
    if (!decision.actions.empty()) {
        EXPECT_EQ(decision.actions.front().why, c.why);
        // Attempted now: the next one after the shorter first backoff, the one after twice that.
        const RelayMemory& after = decision.memory.relays.at(kA);
        EXPECT_EQ(after.next_attempt - kNow, milliseconds(500));
        EXPECT_EQ(after.backoff, milliseconds(1000));
    }
}

const ShortTimesCase kShortTimesCases[] = {
    {"OfflineOverTheShorterLimitReconnected",
     kA + "\toffline\n",
     short_offline(std::chrono::milliseconds(2600)),
     false,
     std::nullopt,
     {"reconnect " + kA},
     "offline for over 2500 ms"},
    {"OfflineWithinTheShorterLimitWaits",
     kA + "\toffline\n",
     short_offline(std::chrono::milliseconds(2400)),
     false,
     std::nullopt,
     {},
     ""},
    {"PastTheShorterGraceConnected",
     "",
     short_never_attached(),
     false,
     std::chrono::milliseconds(2600),
     {"connect " + kA + " (retry)"},
     "not in adb's list"},
    {"WithinTheShorterGraceLeftToLoadToken",
     "",
     short_never_attached(),
     false,
     std::chrono::milliseconds(2400),
     {},
     ""},
    {"PastTheShorterClaimConnected",
     "",
     short_never_attached(std::chrono::milliseconds(2600)),
     true,
     std::nullopt,
     {"connect " + kA + " (retry)"},
     "not in adb's list"},
    {"WithinTheShorterClaimLeftToLoadToken",
     "",
     short_never_attached(std::chrono::milliseconds(2400)),
     true,
     std::nullopt,
     {},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeeperShortTimesTable, testing::ValuesIn(kShortTimesCases),
                         test_fixtures::NameOfCase{});

}  // namespace
