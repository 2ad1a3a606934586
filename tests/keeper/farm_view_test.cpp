// The farm at a glance from the keeper's decisions: each relay's state as the decision reads it
// and the status bar's text and each row's tooltip for it, one table of snapshots, then what a
// relay keeps from one decision to the next.
#include "keeper/farm_view.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "keeper/farm_view_text.h"
#include "keeper/relay_states.h"
#include "tests/fixtures/named_cases.h"

namespace {

using std::chrono::seconds;

const KeeperClock::time_point kNow = KeeperClock::time_point{} + std::chrono::hours(1);
const LocalTime kAt1042{2026, 12, 18, 10, 42, 5, 0};  // the wall clock at kNow
const LocalTime kAt1043{2026, 12, 18, 10, 43, 0, 0};  // ... at kNow + 55 s
// Three phones of token t1 (A, B) and t2 (C), through relays on 192.168.1.20.
const std::string kA = "192.168.1.20:40001";
const std::string kB = "192.168.1.20:40002";
const std::string kC = "192.168.1.20:40003";
const std::string kNewA = "192.168.1.20:41001";  // a later press's relay of A's phone
const std::string kMovedA = "10.231.0.9:40001";  // A's relay opened again on a new address

AdbDevice listed(const std::string& serial, const std::string& state) {
    const AdbDeviceState kind = state == "device"    ? AdbDeviceState::Device
                                : state == "offline" ? AdbDeviceState::Offline
                                                     : AdbDeviceState::Other;
    return {serial, kind, state};
}

// A relay seen attached a minute ago, whose keeper attempts since have failed `failed` times.
RelayMemory after_failed_attempts(int failed, bool attached_once = true) {
    RelayMemory memory;
    memory.first_seen = kNow - seconds(60);
    memory.attached_once = attached_once;
    memory.backoff = seconds(2);
    memory.wait = seconds(2);
    for (int attempt = 0; attempt < failed; ++attempt) {
        memory.wait = memory.backoff;
        memory.backoff *= 2;
        memory.last_attempt = kNow - seconds(1);
    }
    return memory;
}

KeeperRelay newest_relay(const std::string& address, const std::string& token,
                         const std::string& phone) {
    KeeperRelay relay;
    relay.address = address;
    relay.token = token;
    relay.phone = phone;
    return relay;
}

// One snapshot, built by name: relays kA, kB (token t1) and kC (t2) of the newest presses, both
// tokens in the file, adb's server listing, nothing remembered or decided, unless the case says
// otherwise; then the status bar's line and the tooltips of the rows named.
struct SnapshotCase : test_fixtures::NamedCase<SnapshotCase> {
    using Self = SnapshotCase;
    using NamedCase::NamedCase;
    Self& listed(std::vector<AdbDevice> list) { return set(&Self::devices, std::move(list)); }
    Self& server_seen(AdbServerView seen) { return set(&Self::server, seen); }
    Self& tokens(std::set<std::string> in_file) { return set(&Self::tokens_in_file, in_file); }
    Self& revoked_relays(std::set<std::string> relays) { return set(&Self::revoked, relays); }
    Self& remembers(std::map<std::string, RelayMemory> relays) {
        return set(&Self::memory, relays);
    }
    Self& decided(std::vector<KeeperAction> decided) { return set(&Self::actions, decided); }
    Self& loading_relays(std::set<std::string> relays) { return set(&Self::loading, relays); }
    Self& without_newest_relays() { return set(&Self::no_relays, true); }
    Self& earlier_relays(std::vector<EarlierRelay> relays) { return set(&Self::earlier, relays); }
    // A's relay was opened again as kMovedA on the machine's new address, which it names.
    Self& a_moved_to(std::string address) {
        set(&Self::a_moved, true);
        return set(&Self::moved_to, address);
    }
    Self& shows(std::string line) { return set(&Self::status, line); }
    Self& tooltips_say(std::map<std::string, std::string> by_relay) {
        return set(&Self::tooltips, by_relay);
    }

    std::vector<AdbDevice> devices;
    AdbServerView server = AdbServerView::Listing;
    std::set<std::string> tokens_in_file = {"t1", "t2"};
    std::set<std::string> revoked = {};
    std::map<std::string, RelayMemory> memory = {};
    std::vector<KeeperAction> actions = {};
    std::set<std::string> loading = {};
    bool no_relays = false;
    std::vector<EarlierRelay> earlier = {};
    bool a_moved = false;
    std::string moved_to = {};
    std::string status = {};
    std::map<std::string, std::string> tooltips = {};  // the rows named, by relay
};

void PrintTo(const SnapshotCase& value, std::ostream* out) { *out << value.name; }

// The keeper's decision at `now`, with `actions` decided and `memory` after it, as the window
// shows it: the relays' states are read into `memory` first.
FarmView shown_after(KeeperView view, KeeperClock::time_point now, KeeperMemory& memory,
                     const std::vector<KeeperAction>& actions, const LocalTime& clock,
                     const FarmView& before) {
    view.now = now;
    memory.states = relay_states(view, memory, actions, memory.states);
    return farm_view(FarmSnapshot{view, memory, clock}, before);
}

KeeperView view_of(const SnapshotCase& c) {
    KeeperView view;
    view.now = kNow;
    view.server = c.server;
    view.devices = c.devices;
    if (!c.no_relays) {
        for (const auto& [address, token, phone] :
             {std::tuple{c.a_moved ? kMovedA : kA, "t1", "10.9.0.1:5555"},
              std::tuple{kB, "t1", "10.9.0.2:5555"}, std::tuple{kC, "t2", "10.9.0.3:5555"}}) {
            KeeperRelay relay = newest_relay(address, token, phone);
            relay.loading = c.loading.count(address) != 0;
            view.relays.push_back(relay);
        }
    }
    view.earlier = c.earlier;
    view.tokens_in_file = c.tokens_in_file;
    view.revoked = c.revoked;
    view.moved_to = c.moved_to;
    return view;
}

class FarmSnapshotTest : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(FarmSnapshotTest, StatusBarAndRowsTellEachPhonesState) {
    const SnapshotCase& c = GetParam();
    const KeeperView view = view_of(c);
    KeeperMemory memory;
    memory.relays = c.memory;
    const FarmView shown = shown_after(view, kNow, memory, c.actions, kAt1042, FarmView{});
    EXPECT_EQ(farm_status_text(shown), c.status);
    for (const auto& [address, tooltip] : c.tooltips) {
        const auto found = shown.relays.find(address);
        ASSERT_NE(found, shown.relays.end()) << address;
        EXPECT_EQ(relay_status_text(found->second), tooltip) << address;
    }
}

const std::vector<AdbDevice> kAllAttached = {listed(kA, "device"), listed(kB, "device"),
                                             listed(kC, "device")};

INSTANTIATE_TEST_SUITE_P(
    FarmView, FarmSnapshotTest,
    ::testing::Values(
        SnapshotCase("NoPressYet")
            .server_seen(AdbServerView::Unknown)
            .tokens({"t1"})
            .without_newest_relays()
            .shows("Chưa có máy nào: bấm LOAD TOKEN"),
        SnapshotCase("AllInAdb")
            .listed(kAllAttached)
            .shows("3 máy: 3 trong adb")
            .tooltips_say({{kA, "trong adb từ 10:42:05"}}),
        SnapshotCase("DisconnectedOneIsBeingConnected")
            .listed({listed(kA, "device"), listed(kC, "device")})
            .remembers({{kB, after_failed_attempts(1)}})
            .decided({{KeeperStep::Connect, kB, "not in adb's list"}})
            .shows("3 máy: 2 trong adb · 1 đang kết nối")
            .tooltips_say({{kB,
                            "đang kết nối từ 10:42:05: không có trong danh sách adb, đang kết "
                            "nối lại"}}),
        SnapshotCase("OfflineAndLoadingAreComing")
            .listed({listed(kA, "offline"), listed(kB, "connecting")})
            .decided({{KeeperStep::Reconnect, kA, "offline for over 10 s"}})
            .loading_relays({kC})
            .shows("3 máy: 0 trong adb · 3 đang kết nối")
            .tooltips_say({{kA, "đang kết nối từ 10:42:05: offline quá lâu, đang kết nối lại"},
                           {kB, "đang kết nối từ 10:42:05"},
                           {kC, "đang kết nối từ 10:42:05: LOAD TOKEN đang kết nối"}}),
        SnapshotCase("SilentPhonesAreNotAnswering")
            .listed({listed(kA, "device")})
            .remembers({{kB, after_failed_attempts(3)}, {kC, after_failed_attempts(1, false)}})
            .shows("3 máy: 1 trong adb · 2 không phản hồi")
            .tooltips_say({{kB, "không phản hồi từ 10:42:05: máy không trả lời, thử lại mỗi 8 s"},
                           {kC, "không phản hồi từ 10:42:05: máy không trả lời, thử lại mỗi 2 s"}}),
        SnapshotCase("RevokedAndTokenGoneAreDetached")
            .listed({listed(kA, "device")})
            .tokens({"t1"})
            .revoked_relays({kB})
            .shows("3 máy: 1 trong adb · 2 đã ngắt")
            .tooltips_say({{kB, "đã ngắt từ 10:42:05: dịch vụ từ chối token của nó"},
                           {kC, "đã ngắt từ 10:42:05: token đã bị xoá khỏi file token"}}),
        SnapshotCase("OtherAdbStatesInAdbsWords")
            .listed({listed(kA, "device"), listed(kB, "unauthorized"),
                     listed(kC, "no permissions (user in plugdev group); see [x]")})
            .shows("3 máy: 1 trong adb · 2 khác")
            .tooltips_say({{kB, "unauthorized từ 10:42:05"},
                           {kC, "no permissions (user in plugdev group); see [x] từ 10:42:05"}}),
        SnapshotCase("NoServer")
            .server_seen(AdbServerView::Absent)
            .shows("3 máy: không có adb server trả lời, đang khởi động")
            .tooltips_say({{kA,
                            "không có adb server từ 10:42:05: không có adb server trả lời, đang "
                            "khởi động"}}),
        SnapshotCase("EarlierPressLetGoIsNotCounted")
            .listed({listed(kA, "device"), listed(kB, "device"), listed(kC, "device"),
                     listed(kNewA, "device")})
            .decided({{KeeperStep::Detach, kNewA, "an earlier press's relay", false, false}})
            .earlier_relays({EarlierRelay{kNewA, "t1", kA}})
            .shows("3 máy: 3 trong adb")
            .tooltips_say({{kNewA, "đã nhả từ 10:42:05: máy đã gắn qua 192.168.1.20:40001"}}),
        SnapshotCase("RefusedTokensEarlierRelayLetGo")
            .listed({listed(kNewA, "device")})
            .decided({{KeeperStep::Detach, kNewA, "refused", false, false}})
            .without_newest_relays()
            .earlier_relays({EarlierRelay{kNewA, "t1", std::nullopt, true, true}})
            .shows("0 máy: 0 trong adb")
            .tooltips_say({{kNewA,
                            "đã nhả từ 10:42:05: dịch vụ từ chối token, hoặc token không "
                            "còn thuê máy"}}),
        // The machine's address changed: A's relay was opened again on the new one (kMovedA).
        SnapshotCase("RelayMovedToTheNewAddress")
            .listed({listed(kMovedA, "device"), listed(kA, "device"), listed(kB, "device"),
                     listed(kC, "device")})
            .decided({{KeeperStep::Detach, kA, "moved", false, false}})
            .earlier_relays({EarlierRelay{kA, "t1", kMovedA, true, false, true, true}})
            .a_moved_to("10.231.0.9")
            .shows("3 máy: 3 trong adb · đã chuyển sang 10.231.0.9")
            .tooltips_say({{kA, "đã nhả từ 10:42:05: đã chuyển sang 10.231.0.9:40001"}})),
    test_fixtures::NameOfCase{});

// What a relay keeps between snapshots: when its state began, and why.
TEST(FarmViewOverTime, StateKeepsItsSinceAndReasonAndGoneRelaysAreLetGo) {
    const auto missing = SnapshotCase("").listed({listed(kA, "device"), listed(kC, "device")});
    const std::vector<KeeperAction> connect = {{KeeperStep::Connect, kB, "not in adb's list"}};
    const std::vector<KeeperAction> none;
    KeeperMemory memory;

    KeeperView view = view_of(missing);
    const auto later_by_55s = kNow + seconds(55);  // kAt1043
    const FarmView first = shown_after(view, kNow, memory, connect, kAt1042, FarmView{});
    // The next look: adb lists it as connecting; nothing decided.
    view.devices.push_back(listed(kB, "connecting"));
    const FarmView second = shown_after(view, later_by_55s, memory, none, kAt1043, first);
    EXPECT_EQ(relay_status_text(second.relays.at(kB)),
              "đang kết nối từ 10:42:05: không có trong danh sách adb, đang kết nối lại");
    EXPECT_EQ(relay_status_text(second.relays.at(kA)), "trong adb từ 10:42:05");
    // Nothing shown changed: the same revision, so the window is not told again.
    EXPECT_EQ(second.revision, first.revision);

    view.devices.back() = listed(kB, "device");
    const FarmView third = shown_after(view, later_by_55s, memory, none, kAt1043, second);
    EXPECT_EQ(relay_status_text(third.relays.at(kB)), "trong adb từ 10:43:00");
    EXPECT_EQ(farm_status_text(third), "3 máy: 3 trong adb");
    EXPECT_GT(third.revision, second.revision);

    // A later press: the earlier relay, let go while adb listed it, keeps its reason once adb
    // has dropped it; one never listed is an earlier press's relay.
    KeeperView later = view;
    later.relays = {newest_relay(kNewA, "t1", "10.9.0.1:5555")};
    later.devices = {listed(kA, "device"), listed(kNewA, "device")};
    later.earlier = {EarlierRelay{kA, "t1", kNewA}};
    const std::vector<KeeperAction> let_go = {
        {KeeperStep::Detach, kA, "an earlier press's relay", false, false}};
    memory.let_go = {kA};
    const FarmView fourth = shown_after(later, later_by_55s, memory, let_go, kAt1043, third);
    later.devices = {listed(kNewA, "device")};
    later.earlier.clear();
    const FarmView fifth = shown_after(later, later_by_55s, memory, none, kAt1043, fourth);
    EXPECT_EQ(relay_status_text(fifth.relays.at(kA)),
              "đã nhả từ 10:43:00: máy đã gắn qua 192.168.1.20:41001");
    EXPECT_EQ(relay_status_text(fifth.relays.at(kB)),
              "đã nhả từ 10:43:00: relay của lần LOAD TOKEN trước");
    EXPECT_EQ(farm_status_text(fifth), "1 máy: 1 trong adb");
    EXPECT_EQ(fifth.relays.size(), 4u);
}

}  // namespace
