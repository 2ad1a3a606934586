// From a press of LOAD TOKEN to rented phones in the real adb: the window with its real parts,
// the HTTPS rental service fixture, two fake phones and adb on a private server port.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/real_window.h"
#include "tests/fixtures/fake_phone_process.h"
#include "tests/fixtures/private_adb.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::CommandOutput;
using test_fixtures::FakePhoneProcess;
using test_fixtures::PrivateAdb;
using test_fixtures::RentalServiceProcess;

const char* const kToken = "token-renting-two";

// What the fake phone's "shell:stream N" service sends.
std::string expected_stream(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(test_fixtures::fake_phone_stream_byte(i));
    }
    return bytes;
}

class LoadTokenRealAdbTest : public ::testing::Test {
  protected:
    // Declared first so that adb's server goes last, after the window's workers have stopped.
    PrivateAdb adb;
    test_fixtures::TemporaryFolder folder;  // the log of the adb server the press starts
    FakePhoneProcess phone_a{"phoneA"};
    FakePhoneProcess phone_b{"phoneB"};
    RentalServiceProcess service{{{"tokens",
                                   {{kToken,
                                     {{"phones",
                                       {test_e2e::rental_record(1, "A", phone_a.address()),
                                        test_e2e::rental_record(2, "B", phone_b.address())}},
                                      {"days_left", 30}}}}}}};
    test_e2e::RealWindow window{
        service,
        // Debian's adb from the search path.
        {"adb", "tvq-no-adb", "tvq-no-prog", (folder.path() / "adb-server.log").string()},
        static_cast<std::uint16_t>(adb.server_port()),
        {kToken},
        [](std::chrono::seconds) { return false; }};
};

TEST_F(LoadTokenRealAdbTest, BothPhonesServeAdbThroughTheirRelays) {
    // Every wait below takes from one budget, so that a slow run fails here with its reason
    // before ctest's limit of 120 s ends it without one.
    const auto deadline = std::chrono::steady_clock::now() + 100s;
    const auto left = [&deadline] {
        return std::max<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now()),
            1ms);
    };
    // No adb server runs before the press: the program starts it for the press's two connects,
    // which run at the same moment.
    window.press_load_token();
    ASSERT_TRUE(window.wait_for_rows(2, left()));
    std::vector<std::string> relays = window.relay_addresses();
    std::vector<std::string> in_registry = window.registered(kToken);
    std::sort(relays.begin(), relays.end());
    std::sort(in_registry.begin(), in_registry.end());
    ASSERT_EQ(relays, in_registry);

    for (const std::string& relay : relays) {
        SCOPED_TRACE(relay);
        ASSERT_EQ(relay.rfind("127.0.0.1:", 0), 0u);
        // The press's own connect command attached adb; nothing here connects.
        ASSERT_TRUE(adb.wait_for_state(relay, "device", left())) << adb.run({"devices"}).output;
        EXPECT_EQ(adb.run({"-s", relay, "shell", "echo", "hello"}, left()).output, "hello\n");
    }
    // Each relay leads to its own phone.
    std::vector<std::string> names;
    for (const std::string& relay : relays) {
        names.push_back(adb.run({"-s", relay, "shell", "getprop", "ro.serialno"}, left()).output);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"phoneA\n", "phoneB\n"}));

    const std::size_t size = 50'000'000;
    const CommandOutput stream =
        adb.run({"-s", relays.front(), "shell", "stream", std::to_string(size)}, left());
    ASSERT_FALSE(stream.timed_out);
    EXPECT_EQ(stream.exit_code, 0);
    EXPECT_EQ(stream.output.size(), size);
    EXPECT_TRUE(stream.output == expected_stream(size)) << "the stream's bytes differ";
}

}  // namespace
