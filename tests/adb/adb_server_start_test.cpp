// One adb server start at a time, and the callers that waited for it take it as theirs.
#include "adb/adb_server_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/fixtures/wait_until.h"

namespace {

using test_fixtures::wait_until;

// The first start lasts until three more callers wait for it; they then run no start of their
// own. A caller that comes after it has finished runs its own.
TEST(AdbServerStart, CallersThatWaitedForAStartTakeItAndALaterCallerStartsAgain) {
    AdbServerStart starts;
    std::atomic<int> ran{0};
    std::atomic<bool> met{false};
    const auto start = [&] {
        if (++ran == 1) met = wait_until([&] { return starts.waiting() == 3; });
    };

    std::vector<std::thread> callers;
    callers.emplace_back([&] { starts.run(start); });
    ASSERT_TRUE(wait_until([&] { return ran.load() == 1; }));
    for (int i = 0; i < 3; ++i) callers.emplace_back([&] { starts.run(start); });
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(met);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(starts.waiting(), 0u);

    starts.run(start);
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
