#include "keeper/keeper_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/fixtures/wait_until.h"

namespace {

using test_fixtures::wait_until;

// Jobs that run until the test lets them go, counting how many run at once.
class HeldJobs {
  public:
    std::function<void()> job() {
        return [this] {
            ++m_running;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait(lock, [this] { return m_go; });
            --m_running;
        };
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_go = true;
        }
        m_released.notify_all();
    }
    int running() const { return m_running.load(); }

  private:
    std::atomic<int> m_running{0};
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_go = false;
};

TEST(KeeperWorkers, OneJobPerKeyAtATime) {
    HeldJobs held;
    KeeperWorkers workers(4);
    ASSERT_TRUE(workers.submit("10.0.0.1:4001", false, held.job()));
    EXPECT_FALSE(workers.submit("10.0.0.1:4001", false, [] {}));
    EXPECT_EQ(workers.busy(), std::set<std::string>{"10.0.0.1:4001"});
    held.release();
    ASSERT_TRUE(wait_until([&] { return workers.busy().empty(); }));
    EXPECT_TRUE(workers.submit("10.0.0.1:4001", false, [] {}));
}

TEST(KeeperWorkers, RetriesNeverTakeTheThreadAFreshJobNeeds) {
    HeldJobs dead;
    KeeperWorkers workers(4);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(workers.submit("dead " + std::to_string(i), true, dead.job()));
    ASSERT_TRUE(wait_until([&] { return dead.running() == 2; }));
    std::atomic<bool> ran{false};
    ASSERT_TRUE(workers.submit("live", false, [&] { ran = true; }));
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
    EXPECT_EQ(dead.running(), 2);
    dead.release();
    EXPECT_TRUE(wait_until([&] { return workers.busy().empty(); }));
}

TEST(KeeperWorkers, AThrowingJobEndsAsALineAndFreesItsKey) {
    KeeperWorkers workers(2);
    ASSERT_TRUE(workers.submit("a", false, [] { throw std::runtime_error("broken"); }));
    EXPECT_TRUE(wait_until([&] { return workers.busy().empty(); }));
}

}  // namespace
