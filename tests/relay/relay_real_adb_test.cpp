// A relay's door against Debian's adb, on a private server port, with the fake phone: what the
// door promises is what adb itself then shows.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "adb/adb_server_client.h"
#include "relay/relay_doors.h"
#include "tests/fixtures/fake_phone_process.h"
#include "tests/fixtures/private_adb.h"
#include "tests/fixtures/rental_entries.h"
#include "tests/fixtures/wait_until.h"
#include "tests/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using relay_test::count_of;
using relay_test::WorkerOptions;
using relay_test::WorkerRun;
using test_fixtures::FakePhoneProcess;
using test_fixtures::PrivateAdb;
using test_fixtures::wait_until;

// The server's answer to a host request (host:connect:..., host:disconnect:...), or the failure.
std::string ask(const PrivateAdb& adb, const std::string& request) {
    const auto answer =
        run_adb_host_request(static_cast<std::uint16_t>(adb.server_port()), request, 30s);
    if (const auto* error = std::get_if<AdbTalkError>(&answer)) return describe(*error);
    return std::get<std::string>(answer);
}

// The state adb lists `serial` in ("device", "offline", ...), or "" when it lists it not at all.
std::string state_in_list(const PrivateAdb& adb, const std::string& serial) {
    const std::string list = adb.run({"devices"}).output;
    const std::string line_start = "\n" + serial + "\t";
    const auto at = list.find(line_start);
    if (at == std::string::npos) return "";
    const auto state = at + line_start.size();
    return list.substr(state, list.find('\n', state) - state);
}

// adb attached through a relay lists it as a device. Once its door is closed, a disconnect takes
// it from adb's list, and a connect while the door stays closed fails without the phone ever
// hearing from adb; once the door opens, a connect attaches it again.
TEST(RelayDoorRealAdb, AClosedDoorKeepsAdbFromThePhoneUntilItOpens) {
    // Declared first: adb's server is shut down last, after the relay's worker has stopped.
    PrivateAdb adb;
    FakePhoneProcess phone("doorphone");
    RelayDoors doors;
    WorkerOptions options;
    options.doors = &doors;
    WorkerRun run(options);
    const auto rows = run.open(
        {test_fixtures::relay_plan("A-B-C", "127.0.0.1", static_cast<std::uint16_t>(phone.port()))},
        "token-R");
    ASSERT_EQ(rows.size(), 1u);
    const std::string relay = rows[0].relay_address;
    ASSERT_EQ(adb.run({"start-server"}).exit_code, 0);
    ASSERT_EQ(ask(adb, "host:connect:" + relay), "connected to " + relay);
    ASSERT_TRUE(adb.wait_for_state(relay, "device", 30s)) << adb.run({"devices"}).output;
    ASSERT_EQ(adb.run({"-s", relay, "shell", "echo", "through"}).output, "through\n");

    doors.close(relay);
    const std::string disconnected = ask(adb, "host:disconnect:" + relay);
    const bool left = wait_until([&] { return state_in_list(adb, relay).empty(); }, 5s);
    const std::size_t greetings = count_of(phone.log(), "CNXN");
    // adb's connect waits for the device's answer, which the closed door never lets come.
    const std::string refused = ask(adb, "host:connect:" + relay);
    const std::string state_when_refused = state_in_list(adb, relay);
    const std::size_t greetings_when_refused = count_of(phone.log(), "CNXN");

    EXPECT_EQ(disconnected, "disconnected " + relay);
    EXPECT_TRUE(left) << adb.run({"devices"}).output;
    EXPECT_EQ(refused, "failed to connect to " + relay);
    EXPECT_NE(state_when_refused, "device");
    EXPECT_EQ(greetings_when_refused, greetings) << "adb reached the phone: " << phone.log();

    // adb goes on re-dialing a serial it failed to connect: it goes first, so that the connect
    // below is the one that attaches it.
    ask(adb, "host:disconnect:" + relay);
    ASSERT_TRUE(wait_until([&] { return state_in_list(adb, relay).empty(); }, 5s));
    doors.open(relay);
    EXPECT_EQ(ask(adb, "host:connect:" + relay), "connected to " + relay);
    EXPECT_TRUE(adb.wait_for_state(relay, "device", 30s)) << adb.run({"devices"}).output;
    EXPECT_EQ(adb.run({"-s", relay, "shell", "echo", "again"}).output, "again\n");
}

}  // namespace
