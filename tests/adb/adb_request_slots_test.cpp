// At most a fixed number of requests to adb at once; the others wait their turn and all run.
#include "adb/adb_request_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/fixtures/wait_until.h"

namespace {

using test_fixtures::wait_until;

// Five requests on two slots: two run and hold until the test lets them go; then the rest.
TEST(AdbRequestSlots, RunAtMostTheirCountAtOnceAndEveryRequestInTheEnd) {
    AdbRequestSlots slots(2);
    std::atomic<bool> released{false};
    std::atomic<int> ran{0};
    std::mutex most_mutex;
    std::size_t most = 0;
    const auto request = [&] {
        {
            std::lock_guard<std::mutex> lock(most_mutex);
            most = std::max(most, slots.running());
        }
        // Holds its slot until the test lets go; a wait that ran out shows in the counts below.
        static_cast<void>(wait_until([&] { return released.load(); }));
        ++ran;
    };

    std::vector<std::thread> callers;
    for (int i = 0; i < 5; ++i) callers.emplace_back([&] { slots.run(request); });
    ASSERT_TRUE(wait_until([&] { return slots.running() == 2; }));
    EXPECT_EQ(ran.load(), 0);
    released = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(most, 2u);
    EXPECT_EQ(slots.running(), 0u);
}

}  // namespace
