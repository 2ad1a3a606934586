// The attachment keeper's loop against a fake adb server: real sockets, the keeper's own threads,
// a clock the test moves.
#include "keeper/attachment_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/fake_adb_server.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::adb_fail_with;
using test_fixtures::adb_length_prefixed;
using test_fixtures::adb_okay_with;
using test_fixtures::FakeAdbReply;
using test_fixtures::FakeAdbServer;
using test_fixtures::wait_until;

const std::string kA = "10.0.0.1:4001";

std::string listed(const std::vector<std::string>& relays, const std::string& state) {
    std::string list;
    for (const std::string& relay : relays) list += relay + "\t" + state + "\n";
    return list;
}

class KeeperLoop : public testing::Test {
  protected:
    ~KeeperLoop() override {
        // The keeper first, then the server: that ends the requests the server holds, so the
        // keeper's workers can be joined.
        if (m_keeper) m_keeper->stop(0ms);
        m_server.reset();
        if (m_thread.joinable()) m_thread.join();
    }

    // What the fake answers to `request` (unless given here, host:version and host:track-devices
    // are answered as a server of version 41 with the list `m_first_list` does).
    void on(const std::string& request, std::function<FakeAdbReply()> answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[request] = std::move(answer);
    }

    // The fake server and the keeper, not yet running.
    void make(std::chrono::milliseconds look_interval = 20ms) {
        m_server = std::make_unique<FakeAdbServer>([this](const std::string& request) {
            std::function<FakeAdbReply()> answer;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto found = m_answers.find(request);
                if (found != m_answers.end()) answer = found->second;
            }
            if (answer) return answer();
            if (request == "host:version") return FakeAdbReply{adb_okay_with("0029")};
            if (request == "host:track-devices")
                return FakeAdbReply{"OKAY" + adb_length_prefixed(m_first_list), 0, true, true};
            return FakeAdbReply{adb_okay_with("done")};
        });
        KeeperDeps parts{m_server->port(),
                         m_relays,
                         [] { return std::optional<std::vector<std::string>>({"t1"}); },
                         m_marks,
                         m_wishes,
                         [] {},
                         [this] { return KeeperClock::now() + m_clock_offset.load(); }};
        parts.times.look_interval = look_interval;
        parts.times.new_relay_grace = 0s;
        parts.close_door = [this](const std::string& relay) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_doors_closed.push_back(relay);
        };
        parts.looked = [this](const KeeperView& view) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_last_look = view;
            ++m_looks;
        };
        m_keeper = std::make_unique<AttachmentKeeper>(std::move(parts));
    }

    void run() {
        m_thread = std::thread([this] { m_keeper->run(); });
    }

    void start(std::chrono::milliseconds look_interval = 20ms) {
        make(look_interval);
        run();
    }

    // Whether a look after the first `after` looks, for which `condition` holds, came within the
    // limit.
    bool look_where(const std::function<bool(const KeeperView&)>& condition, int after = 0) {
        return wait_until([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_looks > after && condition(m_last_look);
        });
    }

    int looks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_looks;
    }

    static bool lists(const KeeperView& view, const std::string& relay, AdbDeviceState state) {
        return view.server == AdbServerView::Listing &&
               std::any_of(view.devices.begin(), view.devices.end(), [&](const AdbDevice& d) {
                   return d.serial == relay && d.state == state;
               });
    }

    std::vector<std::string> doors_closed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_doors_closed;
    }

    int requests_of(const std::string& request) const {
        const auto all = m_server->requests();
        return static_cast<int>(std::count(all.begin(), all.end(), request));
    }

    bool requested(const std::string& request, std::chrono::milliseconds limit = 60s) const {
        return wait_until([&] { return requests_of(request) > 0; }, limit);
    }

    // Relays of `press` whose LOAD TOKEN connects have ended, each to a phone of its own unless
    // `phone` is given.
    // kA listed offline long enough to be reconnected; `meanwhile` runs while its disconnect
    // does. Returns after a look that finds the reconnect ended.
    void reconnect_offline_relay(const std::function<void()>& meanwhile) {
        add_relays(1, {kA});
        m_first_list = listed({kA}, "offline");
        on("host:disconnect:" + kA, [meanwhile] {
            meanwhile();
            return FakeAdbReply{adb_okay_with("disconnected " + kA)};
        });
        start();
        ASSERT_TRUE(
            look_where([](const KeeperView& v) { return lists(v, kA, AdbDeviceState::Offline); }));
        m_clock_offset = 11s;
        ASSERT_TRUE(requested("host:disconnect:" + kA));
        const int during = looks();
        ASSERT_TRUE(look_where([](const KeeperView& v) { return v.busy.count(kA) == 0; }, during));
    }

    void add_relays(std::uint64_t press, const std::vector<std::string>& relays,
                    const std::string& phone = "") {
        for (const std::string& relay : relays) {
            m_relays.add(press, "t1", phone.empty() ? "phone-of-" + relay : phone, relay);
            m_relays.connect_ended(relay, KeeperClock::now());
        }
    }

    std::mutex m_mutex;
    std::map<std::string, std::function<FakeAdbReply()>> m_answers;
    std::string m_first_list;
    std::vector<std::string> m_doors_closed;
    KeeperView m_last_look;
    int m_looks = 0;
    PressRelays m_relays;
    RevocationMarks m_marks;
    RelayWishes m_wishes;
    std::atomic<KeeperClock::duration> m_clock_offset{KeeperClock::duration::zero()};
    std::unique_ptr<FakeAdbServer> m_server;
    std::unique_ptr<AttachmentKeeper> m_keeper;
    std::thread m_thread;
};

TEST_F(KeeperLoop, DecidesOnTheNewestOfTheListsWaiting) {
    add_relays(1, {kA});
    m_first_list = listed({kA}, "offline");
    // Long looks: the keeper waits for the next list, so both lists below arrive in one wait.
    start(30s);
    ASSERT_TRUE(
        look_where([](const KeeperView& v) { return lists(v, kA, AdbDeviceState::Offline); }));
    // Offline for long enough to be reconnected, had the older list been decided on.
    m_clock_offset = 11s;
    m_server->push(adb_length_prefixed(listed({kA}, "offline")) +
                   adb_length_prefixed(listed({kA}, "device")));
    ASSERT_TRUE(
        look_where([](const KeeperView& v) { return lists(v, kA, AdbDeviceState::Device); }));
    EXPECT_EQ(requests_of("host:disconnect:" + kA), 0);
    EXPECT_EQ(requests_of("host:connect:" + kA), 0);
}

TEST_F(KeeperLoop, AMarkSetWhileAnActionRunsStopsItsNextStep) {
    reconnect_offline_relay([this] { m_marks.mark(kA); });  // the revocation watcher
    EXPECT_EQ(requests_of("host:connect:" + kA), 0);
}

TEST_F(KeeperLoop, AMarkSetWhileAConnectIsAnsweredIsUndoneByADisconnect) {
    // The revocation watcher marks the relay, and its disconnect ends, while adb takes the
    // keeper's connect: the connect would otherwise attach a revoked phone until the next pass.
    add_relays(1, {kA});
    m_first_list = "";
    on("host:connect:" + kA, [this] {
        m_marks.mark(kA);
        return FakeAdbReply{adb_okay_with("connected to " + kA)};
    });
    start();
    ASSERT_TRUE(requested("host:disconnect:" + kA));
    const auto all = m_server->requests();
    const auto connect = std::find(all.begin(), all.end(), "host:connect:" + kA);
    const auto disconnect = std::find(all.begin(), all.end(), "host:disconnect:" + kA);
    EXPECT_LT(connect, disconnect);
}

TEST_F(KeeperLoop, AStepLeavesARelayThatAdbListsAsDeviceByThen) {
    // adb's own reconnect brings the phone back while the keeper's reconnect runs.
    reconnect_offline_relay([this] {
        m_server->push(adb_length_prefixed(listed({kA}, "device")));
        look_where([](const KeeperView& v) { return lists(v, kA, AdbDeviceState::Device); });
    });
    EXPECT_EQ(requests_of("host:connect:" + kA), 0);
}

TEST_F(KeeperLoop, AReconnectQueuedBehindBusyWorkersLeavesARelayListedAsDeviceByItsTurn) {
    // Sixteen phones that were attached drop, and their reconnects' connects hang: every worker
    // is busy for a connect's hand-off.
    std::vector<std::string> others;
    for (int i = 0; i < 16; ++i) others.push_back("10.0.0.8:" + std::to_string(6000 + i));
    std::vector<std::string> all = others;
    all.push_back(kA);
    add_relays(1, all);
    for (const std::string& relay : others)
        on("host:connect:" + relay, [] { return FakeAdbReply{"", 0, true}; });
    m_first_list = listed(all, "device");
    start();
    ASSERT_TRUE(
        look_where([](const KeeperView& v) { return lists(v, kA, AdbDeviceState::Device); }));
    m_server->push(adb_length_prefixed(listed(others, "offline") + listed({kA}, "device")));
    ASSERT_TRUE(look_where(
        [&](const KeeperView& v) { return lists(v, others[0], AdbDeviceState::Offline); }));
    m_clock_offset = 11s;
    ASSERT_TRUE(wait_until([&] {
        return std::all_of(others.begin(), others.end(), [&](const std::string& relay) {
            return requests_of("host:connect:" + relay) > 0;
        });
    }));
    // kA drops too, long enough for a reconnect, which waits for a worker...
    m_server->push(adb_length_prefixed(listed(all, "offline")));
    ASSERT_TRUE(
        look_where([](const KeeperView& v) { return lists(v, kA, AdbDeviceState::Offline); }));
    m_clock_offset = 22s;
    ASSERT_TRUE(look_where([](const KeeperView& v) { return v.busy.count(kA) == 1; }));
    // ... and adb's own reconnect brings it back before its turn.
    m_server->push(adb_length_prefixed(listed(others, "offline") + listed({kA}, "device")));
    const int before = looks();
    ASSERT_TRUE(look_where([](const KeeperView& v) { return v.busy.count(kA) == 0; }, before));
    EXPECT_EQ(requests_of("host:disconnect:" + kA), 0);
    EXPECT_EQ(requests_of("host:connect:" + kA), 0);
}

TEST_F(KeeperLoop, AnEarlierPressRelayIsDetachedOnceTheNewestIsAttached) {
    const std::string earlier = "10.0.0.1:3001";
    add_relays(1, {earlier}, "phone:5555");
    add_relays(2, {kA}, "phone:5555");
    m_first_list = listed({earlier}, "device") + listed({kA}, "offline");
    start();
    ASSERT_TRUE(
        look_where([](const KeeperView& v) { return lists(v, kA, AdbDeviceState::Offline); }));
    EXPECT_EQ(requests_of("host:disconnect:" + earlier), 0);
    m_server->push(adb_length_prefixed(listed({earlier, kA}, "device")));
    ASSERT_TRUE(requested("host:disconnect:" + earlier));
    // Its door closed before adb was asked to let it go.
    EXPECT_EQ(doors_closed(), std::vector<std::string>{earlier});
    // Still listed (adb answered, and kept it): detached again on its own backoff.
    m_server->push(adb_length_prefixed(listed({earlier, kA}, "device")));
    const int after = looks();
    ASSERT_TRUE(look_where(
        [&](const KeeperView& v) { return lists(v, earlier, AdbDeviceState::Device); }, after + 2));
    EXPECT_EQ(requests_of("host:disconnect:" + earlier), 1);
    m_clock_offset = 3s;
    ASSERT_TRUE(wait_until([&] { return requests_of("host:disconnect:" + earlier) == 2; }));
}

// KẾT NỐI MIRELKA on a revoked relay of an earlier press: the user's wish keeps it attached
// beside the newest press's relay of the phone, and the keeper attaches it again when it drops.
TEST_F(KeeperLoop, ARelayTheUserAttachedStaysAttachedWhateverItsPress) {
    const std::string earlier = "10.0.0.1:3001";
    add_relays(m_relays.begin_press(), {earlier}, "phone:5555");
    add_relays(m_relays.begin_press(), {kA}, "phone:5555");
    m_marks.mark(earlier);
    m_marks.clear({earlier});
    m_wishes.wish({earlier}, m_relays.latest_press());
    m_first_list = listed({earlier, kA}, "device");
    start();
    ASSERT_TRUE(look_where([&](const KeeperView& v) {
        return lists(v, earlier, AdbDeviceState::Device) && lists(v, kA, AdbDeviceState::Device);
    }));
    m_server->push(adb_length_prefixed(listed({kA}, "device")));
    ASSERT_TRUE(requested("host:connect:" + earlier));
    EXPECT_EQ(requests_of("host:disconnect:" + earlier), 0);
    EXPECT_TRUE(doors_closed().empty());
}

// How many relays whose phones accept and never answer stand beside the live one.
class DeadPhonesBeside : public KeeperLoop, public testing::WithParamInterface<int> {};

TEST_P(DeadPhonesBeside, HoldUpNoLiveOne) {
    std::vector<std::string> dead;
    for (int i = 0; i < GetParam(); ++i) dead.push_back("10.0.0.9:" + std::to_string(5000 + i));
    const std::string live = "10.0.0.2:4000";
    add_relays(1, dead);
    add_relays(1, {live});
    m_first_list = listed({live}, "device");
    // adb's connect to a phone that accepts and never answers: no reply for a long while.
    for (const std::string& relay : dead)
        on("host:connect:" + relay, [] { return FakeAdbReply{"", 0, true}; });
    on("host:connect:" + live, [this, live] {
        m_server->push(adb_length_prefixed(listed({live}, "device")));
        return FakeAdbReply{adb_okay_with("connected to " + live)};
    });
    start();
    // The dead ones fill every worker that retries may take, and the rest wait for one.
    const auto asked_dead = [&] {
        return std::count_if(dead.begin(), dead.end(), [&](const std::string& relay) {
            return requests_of("host:connect:" + relay) > 0;
        });
    };
    ASSERT_TRUE(wait_until([&] { return asked_dead() >= std::min(GetParam(), 8); }));
    // An outside `adb disconnect` of the live one.
    m_server->push(adb_length_prefixed(""));
    EXPECT_TRUE(requested("host:connect:" + live, 2s));
    EXPECT_TRUE(
        look_where([&](const KeeperView& v) { return lists(v, live, AdbDeviceState::Device); }));
}

INSTANTIATE_TEST_SUITE_P(Counts, DeadPhonesBeside, testing::Values(20, 200),
                         [](const testing::TestParamInfo<int>& count) {
                             return std::to_string(count.param) + "_dead";
                         });

TEST_F(KeeperLoop, KeepsTheNewestPressAndLetsTheEarlierGo) {
    const std::string first = "10.0.0.1:4001";
    const std::string second = "10.0.0.1:4002";
    const std::string newest = "10.0.0.1:5001";
    add_relays(1, {first, second});
    add_relays(2, {newest});
    start();
    ASSERT_TRUE(requested("host:connect:" + newest));
    const int during = looks();
    ASSERT_TRUE(look_where([&](const KeeperView& v) { return v.busy.count(newest) == 0; }, during));
    EXPECT_EQ(requests_of("host:connect:" + first), 0);
    EXPECT_EQ(requests_of("host:connect:" + second), 0);
}

TEST_F(KeeperLoop, StoppedBeforeItsFirstStepAttachesNothing) {
    add_relays(1, {kA});
    make();
    m_keeper->stop(0ms);
    run();
    m_thread.join();
    EXPECT_EQ(requests_of("host:connect:" + kA), 0);
}

TEST_F(KeeperLoop, StoppedKeeperAttachesNothingMore) {
    add_relays(1, {kA});
    start();
    ASSERT_TRUE(requested("host:connect:" + kA));
    m_keeper->stop(10s);
    const auto asked = m_server->requests().size();
    m_clock_offset = 1h;  // every backoff long past
    m_thread.join();      // run() returns at its next look
    EXPECT_EQ(m_server->requests().size(), asked);
}

// A server going away after its list (adb kill-server) can still take a connection and break it:
// the keeper asks again within a moment, not at its looks' pace (here half a minute), so that it
// starts a server as soon as none answers.
TEST_F(KeeperLoop, AServerGoingAwayAfterItsListIsAskedAgainSoonerThanTheLooksPace) {
    auto versions_asked = std::make_shared<std::atomic<int>>(0);
    on("host:version", [versions_asked] {
        return ++*versions_asked == 1 ? FakeAdbReply{adb_okay_with("0029")}
                                      : FakeAdbReply{adb_fail_with("going away")};
    });
    // One list, then the connection closes.
    on("host:track-devices", [] { return FakeAdbReply{"OKAY" + adb_length_prefixed("")}; });
    start(30s);
    // At once after the list, then 0.1 s and 0.2 s later.
    EXPECT_TRUE(wait_until([&] { return requests_of("host:version") >= 4; }, 20s))
        << requests_of("host:version");
}

}  // namespace
