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

// One case of the decision, built by name: relays kA (token t1) and kB (token t2) of the newest
// press, adb's server listing (its list empty) for an hour, the keeper remembering nothing, unless
// the case says otherwise; then the actions decided and what the keeper remembers after.
struct DecisionCase {
    using Self = DecisionCase;
    explicit DecisionCase(const char* case_name) : name(case_name) {}
    Self& server(AdbServerView seen) { return set(&Self::m_server, seen); }
    Self& listed(std::string devices) { return set(&Self::list, std::move(devices)); }
    Self& tokens(std::set<std::string> in_file) {
        return set(&Self::m_tokens, std::optional<std::set<std::string>>(in_file));
    }
    Self& tokens_unreadable() {
        return set(&Self::m_tokens, std::optional<std::set<std::string>>());
    }
    Self& revoked(std::set<std::string> relays) { return set(&Self::m_revoked, relays); }
    Self& busy(std::set<std::string> keys) { return set(&Self::m_busy, keys); }
    Self& before(std::map<std::string, RelayMemory> memory) { return set(&Self::m_before, memory); }
    Self& acts(std::vector<std::string> decided) { return set(&Self::actions, decided); }
    Self& remembers(std::vector<std::string> memory) { return set(&Self::after, memory); }
    // When the reported dial began, seconds ago.
    Self& unreachable(std::map<std::string, int> ago) { return set(&Self::m_unreachable, ago); }
    Self& ended(std::map<std::string, int> ago) { return set(&Self::m_ended_ago, ago); }
    // kA's LOAD TOKEN connect: under way, or ended this many seconds ago.
    Self& a_loading() { return set(&Self::m_a_loading, true); }
    Self& a_loaded(int ago) { return set(&Self::m_a_loaded_ago, std::optional<int>(ago)); }
    Self& next_server_start_in(int in) { return set(&Self::m_next_server_start_in, in); }
    // Seconds the server now followed has been listing.
    Self& listing_for(int seconds_listing) { return set(&Self::m_listing_for, seconds_listing); }

    const char* name;
    AdbServerView m_server = AdbServerView::Listing;
    std::string list;  // a host:track-devices list
    std::optional<std::set<std::string>> m_tokens;
    std::set<std::string> m_revoked;
    std::set<std::string> m_busy;
    std::map<std::string, RelayMemory> m_before;
    std::vector<std::string> actions;
    std::vector<std::string> after;
    std::map<std::string, int> m_unreachable;
    std::map<std::string, int> m_ended_ago;
    bool m_a_loading = false;
    std::optional<int> m_a_loaded_ago;
    int m_next_server_start_in = 0;
    int m_listing_for = 3600;

  private:
    template <typename Field, typename Value>
    Self& set(Field Self::*field, Value value) {
        this->*field = std::move(value);
        return *this;
    }
};

using Case = DecisionCase;

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class KeeperDecisionTable : public testing::TestWithParam<DecisionCase> {};

TEST_P(KeeperDecisionTable, ActsOnWantedRelaysOnly) {
    const DecisionCase& c = GetParam();
    KeeperView view;
    view.now = kNow;
    view.server = c.m_server;
    view.devices = parse_adb_device_list(c.list).devices;
    KeeperRelay a{kA, "t1", "phone-a:5555", c.m_a_loading, std::nullopt};
    if (c.m_a_loaded_ago) a.loaded_at = kNow - seconds(*c.m_a_loaded_ago);
    view.relays = {a, {kB, "t2", "phone-b:5555", false, std::nullopt}};
    view.tokens_in_file = c.m_tokens;
    view.revoked = c.m_revoked;
    view.busy = c.m_busy;
    for (const auto& [key, ago] : c.m_unreachable) view.unreachable[key] = kNow - seconds(ago);
    for (const auto& [key, ago] : c.m_ended_ago) view.ended[key] = kNow - seconds(ago);
    KeeperMemory before = remembering(c.m_before);
    before.next_server_start = kNow + seconds(c.m_next_server_start_in);
    before.listing_since = kNow - seconds(c.m_listing_for);
    const KeeperDecision decision = decide_keeper_actions(view, before);
    EXPECT_EQ(describe(decision.actions), c.actions);
    EXPECT_EQ(describe(decision.memory), c.after);
}

const std::set<std::string> kOnlyT1{"t1"};
const std::string kBOnline = kB + "\tdevice\n";

const DecisionCase kCases[] = {
    Case("MissingIsConnected")
        .listed(kBOnline)
        .tokens(kOnlyT1)
        .before({{kA, known(2)}})
        .acts({"connect " + kA})
        .remembers({kA + " backoff=4 next=+2 offline=none"}),
    Case("NewRelayLeftToItsOwnConnect")
        .tokens(kOnlyT1)
        .remembers({kA + " backoff=2 next=+0 offline=none new"}),
    Case("MissingWaitsOutItsBackoff")
        .tokens(kOnlyT1)
        .before({{kA, known(4, 1)}})
        .remembers({kA + " backoff=4 next=+1 offline=none"}),
    Case("OfflineSeenFirstStartsItsClock")
        .listed(kA + "\toffline\n")
        .tokens(kOnlyT1)
        .before({{kA, known(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=-0"}),
    Case("OfflineForTenSecondsWaits")
        .listed(kA + "\toffline\n")
        .tokens(kOnlyT1)
        .before({{kA, known(2, 0, 10)}})
        .remembers({kA + " backoff=2 next=+0 offline=-10"}),
    Case("OfflineOverTenSecondsReconnected")
        .listed(kA + "\toffline\n")
        .tokens(kOnlyT1)
        .before({{kA, known(2, 0, 11)}})
        .acts({"reconnect " + kA})
        .remembers({kA + " backoff=4 next=+2 offline=none"}),
    Case("DeviceResetsTheBackoff")
        .listed(kA + "\tdevice\n")
        .tokens(kOnlyT1)
        .before({{kA, known(64, 30, 20)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"}),
    Case("ConnectingLeftToAdb")
        .listed(kA + "\tconnecting\n")
        .tokens(kOnlyT1)
        .before({{kA, known(2, 0, 20)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"}),
    Case("RevokedStaysDetached")
        .tokens(kOnlyT1)
        .revoked({kA})
        .before({{kA, known(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"}),
    Case("RevocationClearedConnectsAtOnce")
        .tokens(kOnlyT1)
        .before({{kA, known(2)}})
        .acts({"connect " + kA})
        .remembers({kA + " backoff=4 next=+2 offline=none"}),
    Case("TokenGoneFromTheFileLetGo").tokens(std::set<std::string>{}).before({{kA, known(2)}}),
    Case("TokenFileUnreadableChangesNothing")
        .tokens_unreadable()
        .before({{kA, known(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"}),
    Case("BackoffDoublesUpToTwentySeconds")
        .tokens(kOnlyT1)
        .before({{kA, known(16)}})
        .acts({"connect " + kA + " (retry)"})
        .remembers({kA + " backoff=20 next=+16 offline=none"}),
    Case("BackoffStaysAtTwentySeconds")
        .tokens(kOnlyT1)
        .before({{kA, known(20)}})
        .acts({"connect " + kA + " (retry)"})
        .remembers({kA + " backoff=20 next=+20 offline=none"}),
    Case("OneDeadPhoneDelaysNoOther")
        .tokens(std::set<std::string>{"t1", "t2"})
        .before({{kA, known(20, 15)}, {kB, known(2)}})
        .acts({"connect " + kB})
        .remembers(
            {kA + " backoff=20 next=+15 offline=none", kB + " backoff=4 next=+2 offline=none"}),
    Case("NeverAttachedIsARetry")
        .tokens(kOnlyT1)
        .before({{kA, never_attached(2)}})
        .acts({"connect " + kA + " (retry)"})
        .remembers({kA + " backoff=4 next=+2 offline=none"}),
    Case("NoServerStartsItOnceAndCountsNoRelayAttempt")
        .server(AdbServerView::Absent)
        .tokens(std::set<std::string>{"t1", "t2"})
        .before({{kA, known(2)}, {kB, known(8)}})
        .acts({"start-server for " + kA})
        .remembers({kA + " backoff=2 next=+0 offline=none", kB + " backoff=8 next=+0 offline=none",
                    "server next=+2"}),
    Case("NoServerWaitsOutTheServersBackoff")
        .server(AdbServerView::Absent)
        .tokens(kOnlyT1)
        .before({{kA, known(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none", "server next=+3"})
        .next_server_start_in(3),
    Case("NoServerWaitsOutTheRelaysBackoff")
        .server(AdbServerView::Absent)
        .tokens(kOnlyT1)
        .before({{kA, known(4, 3)}})
        .remembers({kA + " backoff=4 next=+3 offline=none"}),
    Case("UnreachableWhileOfflineDetachedAtOnce")
        .listed(kA + "\toffline\n")
        .tokens(kOnlyT1)
        .before({{kA, known(8, 5, 1)}})
        .acts({"detach " + kA + " (retry)"})
        .remembers({kA + " backoff=8 next=+5 offline=none"})
        .unreachable({{kA, 0}}),
    // adb's dial through the relay began before the keeper's reconnect: it says nothing of it.
    Case("StaleUnreachableReportPassedOver")
        .listed(kA + "\toffline\n")
        .tokens(kOnlyT1)
        .before({{kA, attempted(known(8, 5, 1), 3)}})
        .remembers({kA + " backoff=8 next=+5 offline=-1"})
        .unreachable({{kA, 60}}),
    Case("UnreachableButListedAsDeviceLeftAlone")
        .listed(kA + "\tdevice\n")
        .tokens(kOnlyT1)
        .before({{kA, known(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"})
        .unreachable({{kA, 0}}),
    // Decided 4 s ago, ended 1 s ago.
    Case("WaitCountsFromTheAttemptsEnd")
        .tokens(kOnlyT1)
        .before({{kA, known(8)}})
        .remembers({kA + " backoff=8 next=+3 offline=none"})
        .ended({{kA, 1}}),
    Case("LoadTokensConnectUnderWayLeftToIt")
        .tokens(kOnlyT1)
        .before({{kA, recently_seen(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"})
        .a_loading(),
    Case("LoadTokensConnectOfAnAttachedRelayNoLongerHoldsIt")
        .server(AdbServerView::Absent)
        .tokens(kOnlyT1)
        .before({{kA, recently_attached(2)}})
        .acts({"start-server for " + kA})
        .remembers({kA + " backoff=2 next=+0 offline=none", "server next=+2"})
        .a_loading(),
    // Seen a minute ago.
    Case("LoadTokensConnectQueuedForLongIsTheKeepersToo")
        .tokens(kOnlyT1)
        .before({{kA, never_attached(2)}})
        .acts({"connect " + kA + " (retry)"})
        .remembers({kA + " backoff=4 next=+2 offline=none"})
        .a_loading(),
    Case("GraceCountsFromTheEndOfLoadTokensConnect")
        .tokens(kOnlyT1)
        .before({{kA, never_attached(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"})
        .a_loaded(9),
    Case("NoGraceForAConnectThatEndedBeforeTheServerNowFollowed")
        .tokens(kOnlyT1)
        .before({{kA, never_attached(2)}})
        .acts({"connect " + kA + " (retry)"})
        .remembers({kA + " backoff=4 next=+2 offline=none"})
        .a_loaded(2)
        .listing_for(1),
    Case("GracePastAfterLoadTokensConnect")
        .tokens(kOnlyT1)
        .before({{kA, never_attached(2)}})
        .acts({"connect " + kA + " (retry)"})
        .remembers({kA + " backoff=4 next=+2 offline=none"})
        .a_loaded(11),
    Case("AttachedOnceNeedsNoGrace")
        .server(AdbServerView::Absent)
        .tokens(kOnlyT1)
        .before({{kA, known(2)}})
        .acts({"start-server for " + kA})
        .remembers({kA + " backoff=2 next=+0 offline=none", "server next=+2"})
        .a_loaded(1),
    Case("NothingKnownNothingDone")
        .server(AdbServerView::Unknown)
        .tokens(kOnlyT1)
        .before({{kA, known(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"}),
    Case("BusyRelayLeftAsItWas")
        .tokens(kOnlyT1)
        .busy({kA})
        .before({{kA, known(2, 0, 30)}})
        .remembers({kA + " backoff=2 next=+0 offline=-30"}),
    Case("ServerStartUnderWayNoOther")
        .server(AdbServerView::Absent)
        .tokens(kOnlyT1)
        .busy({keeper_server_key})
        .before({{kA, known(2)}})
        .remembers({kA + " backoff=2 next=+0 offline=none"}),
    Case("FailedAttemptsMakeARetry")
        .listed(kA + "\toffline\n")
        .tokens(kOnlyT1)
        .before({{kA, known(8, 0, 11)}})
        .acts({"reconnect " + kA + " (retry)"})
        .remembers({kA + " backoff=16 next=+8 offline=none"}),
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

// A phone that drops and stays away, looked at after each wait: the lane of each attempt and the
// state the window shows come from the decision, one rule for both. Its first attempt is that of
// a phone that just dropped; once an attempt has failed it is not answering, between attempts
// too, until adb lists it as device again.
TEST(KeeperDecision, TheLaneOfAnAttemptIsTheRelaysState) {
    KeeperView view;
    view.now = kNow;
    view.server = AdbServerView::Listing;
    view.relays = {{kA, "t1", "phone-a:5555", false, std::nullopt}};
    view.tokens_in_file = std::set<std::string>{"t1"};
    KeeperMemory memory = remembering({{kA, known(2)}});
    struct Look {
        int at;  // seconds from kNow
        const char* list;
        std::vector<std::string> actions;
        RelayState state;
        RelayReason reason;
    };
    const Look looks[] = {
        {0, "", {"connect " + kA}, RelayState::Coming, RelayReason::NotListed},
        {1, "", {}, RelayState::Coming, RelayReason::NotListed},
        {2, "", {"connect " + kA + " (retry)"}, RelayState::NotAnswering, RelayReason::NotListed},
        {3, "", {}, RelayState::NotAnswering, RelayReason::RetryWait},
        {6, "", {"connect " + kA + " (retry)"}, RelayState::NotAnswering, RelayReason::NotListed},
        {7, "device", {}, RelayState::InAdb, RelayReason::None},
        {8, "", {"connect " + kA}, RelayState::Coming, RelayReason::NotListed},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.at);
        view.now = kNow + seconds(look.at);
        view.devices =
            parse_adb_device_list(*look.list ? kA + "\t" + look.list + "\n" : "").devices;
        const KeeperDecision decision = decide_keeper_actions(view, memory);
        memory = decision.memory;
        EXPECT_EQ(describe(decision.actions), look.actions);
        const RelayStatus& status = memory.states.at(kA);
        EXPECT_EQ(status.state, look.state);
        EXPECT_EQ(status.reason, look.reason);
    }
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
