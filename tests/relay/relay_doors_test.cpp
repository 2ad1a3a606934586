// The doors by themselves: which relays take connections, and which links a close() stops. The
// links here join two unconnected sockets: a stop is all the doors ask of them. What a closed
// door does to real pairs and to adb's connections is in relay_worker_test.cpp.

#include "relay/relay_doors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "tests/fixtures/must.h"
#include "tests/fixtures/wait_until.h"

namespace {

using test_fixtures::must;

const std::string kRelay = "192.168.1.20:40001";
const std::string kNeighbour = "192.168.1.20:40002";

// A pair as relay.cpp holds one: its link and its passage, which goes first.
struct Pair {
    std::unique_ptr<SocketLink> link;
    std::optional<RelayDoors::Passage> passage;
};

std::shared_ptr<Pair> new_pair() {
    auto pair = std::make_shared<Pair>();
    pair->link = must(
        SocketLink::join(must(Socket::open_tcp(), "socket"), must(Socket::open_tcp(), "socket")),
        "join");
    return pair;
}

// The pair's link, held through the pair, as relay.cpp hands it to the doors.
std::weak_ptr<SocketLink> link_of(const std::shared_ptr<Pair>& pair) {
    return std::shared_ptr<SocketLink>(pair, pair->link.get());
}

// Enters a new pair among `relay`'s; it holds its passage, if it got one.
std::shared_ptr<Pair> entered(RelayDoors& doors, const std::string& relay) {
    auto pair = new_pair();
    pair->passage = doors.enter(relay, link_of(pair));
    return pair;
}

TEST(RelayDoors, EveryDoorIsOpenUntilClosedAndEachOpensAgainOnItsOwn) {
    RelayDoors doors;
    EXPECT_TRUE(doors.is_open(kRelay));
    doors.open(kRelay);  // an open door stays open
    EXPECT_TRUE(doors.is_open(kRelay));

    doors.close(kRelay);
    doors.close(kRelay);  // a closed door stays closed
    EXPECT_FALSE(doors.is_open(kRelay));
    EXPECT_TRUE(doors.is_open(kNeighbour));

    doors.open(kRelay);
    EXPECT_TRUE(doors.is_open(kRelay));
}

TEST(RelayDoors, ClosingStopsEveryPairOfThatRelayAndRefusesTheNextUntilOpenedAgain) {
    RelayDoors doors;
    std::vector<std::shared_ptr<Pair>> carried;
    for (int i = 0; i < 3; ++i) carried.push_back(entered(doors, kRelay));
    const auto beside = entered(doors, kNeighbour);
    for (const auto& pair : carried) ASSERT_TRUE(pair->passage);
    ASSERT_TRUE(beside->passage);

    doors.close(kRelay);

    for (const auto& pair : carried) EXPECT_TRUE(pair->link->stopped());
    EXPECT_FALSE(beside->link->stopped());
    const auto refused = new_pair();
    EXPECT_FALSE(doors.enter(kRelay, link_of(refused)));
    EXPECT_FALSE(refused->link->stopped()) << "stopping a refused pair is its caller's";
    EXPECT_TRUE(entered(doors, kNeighbour)->passage);

    doors.open(kRelay);
    const auto after = entered(doors, kRelay);
    EXPECT_TRUE(after->passage);
    EXPECT_FALSE(after->link->stopped());
}

// A pair that has left (its passage gone) or gone altogether is no longer the door's to stop.
TEST(RelayDoors, ClosingLeavesAloneThePairsThatHaveLeft) {
    RelayDoors doors;
    const auto left = entered(doors, kRelay);
    ASSERT_TRUE(left->passage);
    left->passage.reset();
    auto gone = entered(doors, kRelay);
    ASSERT_TRUE(gone->passage);
    RelayDoors::Passage outlived = std::move(*gone->passage);  // outlives its pair
    gone.reset();
    const auto moved = entered(doors, kRelay);
    ASSERT_TRUE(moved->passage);
    RelayDoors::Passage carried = std::move(*moved->passage);
    moved->passage.reset();  // the moved-from passage leaves nothing

    doors.close(kRelay);

    EXPECT_FALSE(left->link->stopped());
    EXPECT_TRUE(moved->link->stopped());
}

TEST(RelayDoors, PassagesMayOutliveTheDoors) {
    auto doors = std::make_unique<RelayDoors>();
    const auto pair = entered(*doors, kRelay);
    ASSERT_TRUE(pair->passage);
    doors.reset();
    pair->passage.reset();  // leaves doors that are gone: nothing freed is touched
    EXPECT_FALSE(pair->link->stopped());
}

// Pairs enter and leave on several threads while the door closes, half of them let go by their
// owner at once, so that close() may hold the last hold on a pair, whose passage then leaves on
// close()'s thread. Each pair that got a passage and is still held is stopped once close()
// returns; each that comes after it is refused.
TEST(RelayDoors, PairsEnteringWhileTheDoorClosesAreStoppedOrRefused) {
    constexpr int kThreads = 8;
    constexpr int kEntriesBeforeClose = 200;  // in all, before the close begins
    constexpr int kEntriesAfterClose = 20;    // by each thread, once it has seen the close
    constexpr int kMostEntries = 2000;        // by each thread
    RelayDoors doors;
    std::atomic<int> entries{0};
    std::atomic<bool> closed{false};
    std::vector<std::vector<std::shared_ptr<Pair>>> kept(kThreads);
    std::vector<int> let_in_after_close(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int after_close = 0;
            for (int i = 0; i < kMostEntries && after_close < kEntriesAfterClose; ++i) {
                const bool after = closed.load();
                auto pair = entered(doors, kRelay);
                ++entries;
                if (after) {
                    ++after_close;
                    if (pair->passage) ++let_in_after_close[t];
                }
                if (i % 2 == 0) kept[t].push_back(std::move(pair));  // else let go at once
            }
        });
    }
    const bool under_way = test_fixtures::wait_until(
        [&] { return entries.load() >= kEntriesBeforeClose; }, std::chrono::seconds(60));
    doors.close(kRelay);
    closed = true;
    for (auto& thread : threads) thread.join();

    ASSERT_TRUE(under_way);
    int stopped = 0;
    int refused = 0;
    for (const auto& pairs : kept) {
        for (const auto& pair : pairs) {
            if (!pair->passage) {
                ++refused;
                continue;
            }
            EXPECT_TRUE(pair->link->stopped()) << "a pair entered before close() goes on";
            ++stopped;
        }
    }
    EXPECT_EQ(let_in_after_close, std::vector<int>(kThreads, 0));
    EXPECT_GT(stopped, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
