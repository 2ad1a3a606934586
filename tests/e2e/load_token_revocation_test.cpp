// From a press of LOAD TOKEN to adb told to detach the token's relays once the service starts
// rejecting the token: the window with its real parts, the HTTPS rental service fixture and a
// fake adb server, which records its requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/real_window.h"
#include "tests/fixtures/answering_adb_server.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Requests = std::vector<std::string>;
using nlohmann::json;
using test_fixtures::AnsweringAdbServer;
using test_fixtures::RentalServiceProcess;

const char* const kRevokedToken = "token-to-revoke";

// The fake server's requests host:<kind>:..., sorted.
Requests requests_of(const AnsweringAdbServer& adb, const std::string& kind) {
    Requests found = adb.requests_beginning("host:" + kind + ":");
    std::sort(found.begin(), found.end());
    return found;
}

// One request host:<kind>:<relay> per relay, sorted like requests_of.
Requests expected_requests(const std::string& kind, const std::vector<std::string>& relays) {
    Requests expected;
    for (const std::string& relay : relays) expected.push_back("host:" + kind + ":" + relay);
    std::sort(expected.begin(), expected.end());
    return expected;
}

class LoadTokenRevocationTest : public ::testing::Test {
  protected:
    void TearDown() override { time.stop(); }

    // Nothing listens at the phones' addresses: the fake server never connects to a relay.
    AnsweringAdbServer adb;
    RentalServiceProcess service{{{"tokens",
                                   {{kRevokedToken,
                                     {{"phones",
                                       {test_e2e::rental_record(1, "A", "127.0.0.1:9"),
                                        test_e2e::rental_record(2, "B", "127.0.0.1:10")}},
                                      {"days_left", 30}}}}}}};
    test_e2e::ControlledTime time;
    test_e2e::RealWindow window{service,
                                {"ADB/adb", "tvq-no-adb", "tvq-no-prog", "adb-server.log"},
                                adb.port(),
                                {kRevokedToken},
                                time.sleeper()};
};

TEST_F(LoadTokenRevocationTest, RelaysOfARejectedTokenAreDisconnected) {
    window.press_load_token();
    ASSERT_TRUE(window.wait_for_rows(2));
    const std::vector<std::string> relays = window.registered(kRevokedToken);
    ASSERT_EQ(relays.size(), 2u);
    ASSERT_TRUE(test_fixtures::wait_until(
        [&] { return requests_of(adb, "connect") == expected_requests("connect", relays); }, 30s));
    // The press's watcher has found the token accepted and waits.
    ASSERT_TRUE(test_fixtures::wait_until([&] { return time.revocation_wait_begun(); }, 30s));
    EXPECT_TRUE(requests_of(adb, "disconnect").empty());

    service.set_scenario(json::object());  // every token is unknown now
    time.pass_time();

    // A relay whose LOAD TOKEN connect was still running when the watcher detached it is
    // detached a second time once that connect ends: each relay once or twice, no other.
    const auto detached = [&] {
        Requests requests = requests_of(adb, "disconnect");
        requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
        return requests;
    };
    EXPECT_TRUE(test_fixtures::wait_until(
        [&] { return detached() == expected_requests("disconnect", relays); }, 30s))
        << "disconnects: " << requests_of(adb, "disconnect").size();
    EXPECT_EQ(window.relay_addresses().size(), 2u);
}

}  // namespace
