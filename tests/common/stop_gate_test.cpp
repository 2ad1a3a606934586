// The gate's waits: a wake ends one whose condition holds, a close ends every one.
#include "common/stop_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Far longer than any test here takes: a wait that runs to it has missed its wake.
constexpr auto kLongWait = std::chrono::hours(1);

TEST(StopGate, AWakeEndsAWaitWhoseConditionHoldsAndACloseEndsAnyWait) {
    StopGate gate;
    std::atomic<bool> started{false};
    std::atomic<int> ended{0};
    std::thread woken([&] {
        EXPECT_TRUE(gate.wait_for(kLongWait, [&] { return started.load(); }));
        ++ended;
    });
    std::thread waiting([&] {
        EXPECT_FALSE(gate.wait_for(kLongWait, [] { return false; }));
        ++ended;
    });
    gate.wake();  // its condition does not hold yet: both go on waiting
    started = true;
    gate.wake();
    woken.join();
    EXPECT_EQ(ended.load(), 1);
    gate.close(0ms);
    waiting.join();
    EXPECT_EQ(ended.load(), 2);
}

}  // namespace
