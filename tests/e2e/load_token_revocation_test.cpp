// From a press of LOAD TOKEN to adb told to detach the token's relays once the service starts
// rejecting the token: the window with its real parts, the HTTPS rental service fixture and the
// fake adb, which records its command lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/real_window.h"
#include "tests/fixtures/fake_adb_calls.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;
using nlohmann::json;
using test_fixtures::FakeAdb;
using test_fixtures::RentalServiceProcess;

const char* const kRevokedToken = "token-to-revoke";

// The fake adb's calls whose first argument is `command`, argument lists sorted.
Calls calls_of(const FakeAdb& adb, const std::string& command) {
    Calls found;
    for (const auto& call : adb.calls()) {
        if (!call.empty() && call.front() == command) found.push_back(call);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// One call `command <relay>` per relay, sorted like calls_of.
Calls expected_calls(const std::string& command, const std::vector<std::string>& relays) {
    Calls expected;
    for (const std::string& relay : relays) expected.push_back({command, relay});
    std::sort(expected.begin(), expected.end());
    return expected;
}

class LoadTokenRevocationTest : public ::testing::Test {
  protected:
    void TearDown() override { time.stop(); }

    // The fake adb installs itself before any thread starts. Nothing listens at the phones'
    // addresses: the fake adb never connects to a relay.
    FakeAdb adb;
    RentalServiceProcess service{{{"tokens",
                                   {{kRevokedToken,
                                     {{"phones",
                                       {test_e2e::rental_record(1, "A", "127.0.0.1:9"),
                                        test_e2e::rental_record(2, "B", "127.0.0.1:10")}},
                                      {"days_left", 30}}}}}}};
    test_e2e::ControlledTime time;
    test_e2e::RealWindow window{service,
                                {adb.adb_path().string(), "tvq-no-adb", "tvq-no-prog"},
                                {kRevokedToken},
                                time.sleeper()};
};

TEST_F(LoadTokenRevocationTest, RelaysOfARejectedTokenAreDisconnected) {
    window.press_load_token();
    ASSERT_TRUE(window.wait_for_rows(2));
    const std::vector<std::string> relays = window.registered(kRevokedToken);
    ASSERT_EQ(relays.size(), 2u);
    ASSERT_TRUE(test_fixtures::wait_until(
        [&] { return calls_of(adb, "connect") == expected_calls("connect", relays); }, 30s));
    // The press's watcher has found the token accepted and waits.
    ASSERT_TRUE(test_fixtures::wait_until([&] { return time.revocation_wait_begun(); }, 30s));
    EXPECT_TRUE(calls_of(adb, "disconnect").empty());

    service.set_scenario(json::object());  // every token is unknown now
    time.pass_time();

    // A relay whose LOAD TOKEN connect was still running when the watcher detached it is
    // detached a second time once that connect ends: each relay once or twice, no other.
    const auto detached = [&] {
        Calls calls = calls_of(adb, "disconnect");
        calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
        return calls;
    };
    EXPECT_TRUE(test_fixtures::wait_until(
        [&] { return detached() == expected_calls("disconnect", relays); }, 30s))
        << "disconnects: " << calls_of(adb, "disconnect").size();
    EXPECT_EQ(window.relay_addresses().size(), 2u);
}

}  // namespace
