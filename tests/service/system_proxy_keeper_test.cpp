// The system's proxy kept ready off the requests' path: a lookup that takes seconds (automatic
// detection on a network without a configuration script) holds no request.
#include "service/system_proxy_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/joined_threads.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A stand-in for the system's settings: each look with automatic configuration is held until the
// test lets it go (as detection holds one for seconds); the manual look answers at once.
class SlowSettings {
  public:
    SystemProxyAnswer look(bool automatic) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_looks.push_back(automatic);
        m_changed.notify_all();
        if (automatic) {
            m_changed.wait(lock, [&] { return m_released > 0 || m_open; });
            if (!m_open) --m_released;
            if (!m_automatic_answer)
                return {ProxyLookOutcome::DetectionFailed, m_manual_answer, ""};
            return {ProxyLookOutcome::Found, m_automatic_answer, ""};
        }
        return {ProxyLookOutcome::Manual, m_manual_answer, ""};
    }
    // Lets one held look answer `proxy`.
    void release_one(std::optional<std::string> proxy) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_automatic_answer = std::move(proxy);
        ++m_released;
        m_changed.notify_all();
    }
    // Lets every look through from now on.
    void open() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void set_manual(std::optional<std::string> proxy) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_manual_answer = std::move(proxy);
    }
    std::vector<bool> looks() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_looks;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_looks;  // automatic or not, in order
    std::optional<std::string> m_manual_answer;
    std::optional<std::string> m_automatic_answer;
    int m_released = 0;
    bool m_open = false;
};

struct OpenAtEnd {
    SlowSettings& settings;
    ~OpenAtEnd() { settings.open(); }
};

ThreadStarter joined(test_fixtures::JoinedThreads& threads) {
    return [&threads](const std::string& name, std::function<void()> work) {
        threads.start(name, std::move(work));
    };
}

// What a press asks for: the choice at hand, waiting for the first at most 100 ms; the test
// bounds it far beyond that, never near the held lookup.
std::optional<std::string> press(const SystemProxyKeeper& keeper) {
    auto choice = std::async(std::launch::async, [&] { return keeper.current(100ms); });
    if (choice.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the press waited for the lookup";
        return std::nullopt;
    }
    return choice.get();
}

TEST(SystemProxyKeeper, APressNeverWaitsForADetectionUnderWay) {
    SlowSettings settings;
    settings.set_manual("http://manual.corp:3128");
    test_fixtures::JoinedThreads threads;
    OpenAtEnd opener{settings};
    {
        SystemProxyKeeper keeper([&](bool automatic) { return settings.look(automatic); },
                                 {1h, 5min}, joined(threads));
        // Detection under way and held: the press gets the manual setting, ready at once.
        ASSERT_TRUE(test_fixtures::wait_until([&] { return settings.looks().size() == 2; }));
        EXPECT_EQ(press(keeper), "http://manual.corp:3128");

        settings.release_one("http://wpad.corp:8080");
        ASSERT_TRUE(test_fixtures::wait_until([&] {
            return keeper.current(0ms) == std::optional<std::string>("http://wpad.corp:8080");
        }));

        // A minute later the network changes and detection is held again: the press gets the
        // answer at hand.
        keeper.network_changed();
        ASSERT_TRUE(test_fixtures::wait_until([&] { return settings.looks().size() == 3; }));
        EXPECT_EQ(press(keeper), "http://wpad.corp:8080");
        EXPECT_EQ(settings.looks(), (std::vector<bool>{false, true, true}));
        settings.open();
    }
    threads.join_all();
}

TEST(SystemProxyKeeper, BeforeAnyAnswerAPressGoesDirectAfterItsShortWait) {
    std::promise<void> held;
    std::shared_future<void> let_go = held.get_future().share();
    test_fixtures::JoinedThreads threads;
    {
        SystemProxyKeeper keeper(
            [let_go](bool) {
                let_go.wait_for(60s);
                return SystemProxyAnswer{ProxyLookOutcome::Manual, "http://late.corp:1", ""};
            },
            {1h, 5min}, joined(threads));
        EXPECT_EQ(press(keeper), std::nullopt);
        held.set_value();
        ASSERT_TRUE(keeper.look_again(60s));
        EXPECT_EQ(keeper.current(0ms), "http://late.corp:1");
    }
    threads.join_all();
}

// Detection that found nothing is not asked again for five minutes: meanwhile the looks (one a
// millisecond here) are of the manual settings alone; a network change asks again at once.
TEST(SystemProxyKeeper, ADetectionThatFoundNothingRestsForMinutes) {
    SlowSettings settings;
    settings.open();  // detection answers at once, with nothing
    settings.set_manual("http://manual.corp:3128");
    std::atomic<long> minutes{0};
    const auto clock = [&minutes] { return TimePoint(std::chrono::minutes(minutes.load())); };
    const auto automatic_looks = [&settings] {
        const std::vector<bool> looks = settings.looks();
        return std::count(looks.begin(), looks.end(), true);
    };
    test_fixtures::JoinedThreads threads;
    {
        SystemProxyKeeper keeper([&](bool automatic) { return settings.look(automatic); },
                                 {1ms, 5min}, joined(threads), clock);
        ASSERT_TRUE(test_fixtures::wait_until([&] { return settings.looks().size() >= 6; }));
        EXPECT_EQ(automatic_looks(), 1) << "detection rests after finding nothing";
        EXPECT_EQ(keeper.current(0ms), "http://manual.corp:3128");

        keeper.network_changed();
        ASSERT_TRUE(test_fixtures::wait_until([&] { return automatic_looks() == 2; }));
        const std::size_t looked = settings.looks().size();
        ASSERT_TRUE(
            test_fixtures::wait_until([&] { return settings.looks().size() >= looked + 5; }));
        EXPECT_EQ(automatic_looks(), 2) << "and rests again";

        minutes = 5;
        ASSERT_TRUE(test_fixtures::wait_until([&] { return automatic_looks() >= 3; }));
    }
    threads.join_all();
}

// A look that failed (a script that could not be fetched) is not left to the next refresh, an
// hour away here: the next request asks for another look at once.
TEST(SystemProxyKeeper, AFailedLookIsRetriedAtTheNextRequest) {
    std::atomic<int> automatic_looks{0};
    test_fixtures::JoinedThreads threads;
    {
        SystemProxyKeeper keeper(
            [&automatic_looks](bool automatic) {
                if (!automatic) return SystemProxyAnswer{};
                ++automatic_looks;
                return SystemProxyAnswer{ProxyLookOutcome::LookupFailed, std::nullopt, "script"};
            },
            {1h, 5min}, joined(threads));
        // Once this returns, a failed look has been taken in.
        ASSERT_TRUE(keeper.look_again(60s));
        const int looked = automatic_looks;

        EXPECT_EQ(keeper.for_request(0ms), std::nullopt);
        EXPECT_TRUE(test_fixtures::wait_until([&] { return automatic_looks == looked + 1; }));
    }
    threads.join_all();
}

struct DueCase {
    const char* name;
    std::optional<long> failed_at_minute;
    long now_minute;
    bool due;
};

void PrintTo(const DueCase& c, std::ostream* out) { *out << c.name; }

class AutomaticConfigurationDue : public testing::TestWithParam<DueCase> {};

TEST_P(AutomaticConfigurationDue, RestsFiveMinutesAfterAFailure) {
    const DueCase& c = GetParam();
    std::optional<TimePoint> failed_at;
    if (c.failed_at_minute) failed_at = TimePoint(std::chrono::minutes(*c.failed_at_minute));
    EXPECT_EQ(automatic_configuration_due(failed_at, TimePoint(std::chrono::minutes(c.now_minute)),
                                          std::chrono::minutes(5)),
              c.due);
}

const DueCase kDueCases[] = {
    {"NeverFailed", std::nullopt, 0, true}, {"JustFailed", 10, 10, false},
    {"FourMinutesAfter", 10, 14, false},    {"FiveMinutesAfter", 10, 15, true},
    {"LongAfter", 10, 100, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AutomaticConfigurationDue, testing::ValuesIn(kDueCases),
                         test_fixtures::NameOfCase());

}  // namespace
