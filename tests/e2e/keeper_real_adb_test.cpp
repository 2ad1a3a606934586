// The attachment keeper and the relays' doors against the real adb: the window with its real parts
// and its keeper, the HTTPS rental service fixture, two fake phones and adb on a private port.
// Each phone is once in adb, KẾT NỐI MIRELKA's attach holds, and a relay let go leaves adb's list
// whatever adb answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adb/adb_server_client.h"
#include "tests/e2e/real_window.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_phone_process.h"
#include "tests/fixtures/private_adb.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::FakePhoneProcess;
using test_fixtures::PrivateAdb;
using test_fixtures::RentalServiceProcess;

const char* const kKeptToken = "token-renting-two";

// How long a state is watched to hold: many of the keeper's looks (a quarter of a second apart in
// this build) and of its waits between attempts.
constexpr auto kHeld = 3s;

class KeeperRealAdbTest : public ::testing::Test {
  protected:
    KeeperRealAdbTest() {
        // The program's adb requests reach the private server too (set before any thread
        // starts).
        setenv("ANDROID_ADB_SERVER_PORT", std::to_string(adb.server_port()).c_str(), 1);
    }
    ~KeeperRealAdbTest() override { unsetenv("ANDROID_ADB_SERVER_PORT"); }

    void write_tokens(const std::string& text) {
        std::ofstream(token_file, std::ios::binary | std::ios::trunc) << text;
    }

    // serial -> state as adb's server lists it, read over its protocol (which starts nothing).
    std::map<std::string, std::string> listed() const {
        std::map<std::string, std::string> states;
        const auto answer =
            run_adb_host_request(static_cast<std::uint16_t>(adb.server_port()), "host:devices", 5s);
        const auto* text = std::get_if<std::string>(&answer);
        if (text == nullptr) return states;
        std::size_t begin = 0;
        while (begin < text->size()) {
            const std::size_t end = std::min(text->find('\n', begin), text->size());
            const std::string line = text->substr(begin, end - begin);
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos) states[line.substr(0, tab)] = line.substr(tab + 1);
            begin = end + 1;
        }
        return states;
    }

    // Of `relays`, those adb lists as device.
    std::set<std::string> attached(const std::vector<std::string>& relays) const {
        const auto states = listed();
        std::set<std::string> found;
        for (const std::string& relay : relays) {
            const auto state = states.find(relay);
            if (state != states.end() && state->second == "device") found.insert(relay);
        }
        return found;
    }

    // Of `relays`, those adb lists at all, in any state.
    std::set<std::string> in_list(const std::vector<std::string>& relays) const {
        const auto states = listed();
        std::set<std::string> found;
        for (const std::string& relay : relays) {
            if (states.count(relay) != 0) found.insert(relay);
        }
        return found;
    }

    // Whether `condition` holds within `limit`, delivering the window's queued calls meanwhile.
    bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
        return test_app::process_events_until(condition, limit);
    }

    // Whether `condition` holds all through `span`.
    bool holds_for(std::chrono::milliseconds span, const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (!condition()) return false;
            if (test_app::process_events_until([] { return false; }, 100ms)) return false;
        }
        return condition();
    }

    // The phone each relay leads to, by its name.
    std::string phone_of(const std::string& relay) const {
        return adb.run({"-s", relay, "shell", "getprop", "ro.serialno"}, 20s).output;
    }

    // Declared first so that adb's server goes last, after the window's workers have stopped.
    PrivateAdb adb;
    test_fixtures::DiagnosticRecorder lines;
    test_fixtures::TemporaryFolder folder;
    std::string token_file = (folder.path() / "token.txt").string();
    FakePhoneProcess phone_a{"phoneA"};
    FakePhoneProcess phone_b{"phoneB"};
    RentalServiceProcess service{{{"tokens",
                                   {{kKeptToken,
                                     {{"phones",
                                       {test_e2e::rental_record(1, "A", phone_a.address()),
                                        test_e2e::rental_record(2, "B", phone_b.address())}},
                                      {"days_left", 30}}}}}}};
    test_e2e::RealWindow window{service,
                                {"adb", "tvq-no-adb", "tvq-no-prog", "adb-server.log"},
                                test_e2e::RealWindow::WithKeeper{token_file},
                                static_cast<std::uint16_t>(adb.server_port()),
                                [](std::chrono::seconds) { return false; }};
};

// A token written twice in the file opens two relays of each phone in one press; adb gets one of
// each, also after an outside disconnect of it, which the keeper heals.
TEST_F(KeeperRealAdbTest, ATokenWrittenTwiceGivesEachPhoneOnce) {
    write_tokens(std::string(kKeptToken) + "\n" + kKeptToken + "\n");
    window.press_load_token();
    ASSERT_TRUE(window.wait_for_rows(4));
    const std::vector<std::string> relays = window.relay_addresses();
    const auto two_attached = [&] { return attached(relays).size() == 2; };
    ASSERT_TRUE(within(60s, two_attached)) << adb.run({"devices"}).output;
    ASSERT_TRUE(holds_for(kHeld, two_attached)) << adb.run({"devices"}).output;
    std::vector<std::string> phones;
    for (const std::string& relay : attached(relays)) phones.push_back(phone_of(relay));
    std::sort(phones.begin(), phones.end());
    EXPECT_EQ(phones, (std::vector<std::string>{"phoneA\n", "phoneB\n"}));

    const std::string one = *attached(relays).begin();
    adb.run({"disconnect", one});
    ASSERT_TRUE(within(30s, [&] { return attached(relays).count(one) != 0; }))
        << adb.run({"devices"}).output;
    EXPECT_TRUE(holds_for(kHeld, two_attached)) << adb.run({"devices"}).output;
}

// KẾT NỐI MIRELKA on three rows, two of an earlier press, which the keeper let go once the newer
// press's relays were attached, and one of the newer press: the rows' relays are connected in the
// order selected, and all stay attached.
TEST_F(KeeperRealAdbTest, MirelkaAttachesTheSelectedRowsInOrderAndTheyStay) {
    write_tokens(std::string(kKeptToken) + "\n");
    window.press_load_token();
    ASSERT_TRUE(window.wait_for_rows(2));
    ASSERT_TRUE(within(60s, [&] { return attached(window.relay_addresses()).size() == 2; }));
    window.press_load_token();
    ASSERT_TRUE(window.wait_for_rows(4));
    // In the order they were opened: the table may sort its rows.
    const std::vector<std::string> relays = window.registered(kKeptToken);
    ASSERT_EQ(relays.size(), 4u);
    const std::vector<std::string> earlier(relays.begin(), relays.begin() + 2);
    const std::vector<std::string> newer(relays.begin() + 2, relays.end());
    ASSERT_TRUE(within(60s, [&] {
        return attached(newer).size() == 2 && in_list(earlier).empty();
    })) << adb.run({"devices"}).output;

    static_cast<void>(lines.take());  // only the lines from here on are read
    const std::vector<std::string> rows = window.relay_addresses();
    const auto row_of = [&](const std::string& relay) {
        return static_cast<int>(std::find(rows.begin(), rows.end(), relay) - rows.begin());
    };
    const std::vector<std::string> selected{earlier[1], newer[0], earlier[0]};
    window.press_mirelka({row_of(selected[0]), row_of(selected[1]), row_of(selected[2])});
    ASSERT_TRUE(within(30s, [&] { return attached(relays).size() == 4; }))
        << adb.run({"devices"}).output;
    // Each connect's answer, a line of its own ("connected to", "already connected to"; the
    // keeper's lines name the keeper first), in the order selected.
    const auto answered_at = [&](const std::string& written, const std::string& relay) {
        const std::size_t at = written.find("\nconnected to " + relay + "\n");
        return at != std::string::npos ? at
                                       : written.find("\nalready connected to " + relay + "\n");
    };
    ASSERT_TRUE(within(30s, [&] {
        return answered_at("\n" + lines.text(), selected[2]) != std::string::npos;
    })) << lines.text();
    const std::string written = "\n" + lines.text();
    std::size_t before = 0;
    for (const std::string& relay : selected) {
        const std::size_t at = answered_at(written, relay);
        ASSERT_NE(at, std::string::npos) << relay << " in " << written;
        EXPECT_GE(at, before) << relay << " out of order in " << written;
        before = at;
    }
    EXPECT_TRUE(holds_for(kHeld, [&] { return attached(relays).size() == 4; }))
        << adb.run({"devices"}).output;
}

// A relay let go while adb re-dials it (its phone refuses, so adb reconnects it several times a
// second): its door closes before the disconnect, so it leaves adb's list within a few seconds
// whatever adb answered, and adb's own re-dials never bring it back.
TEST_F(KeeperRealAdbTest, ARelayLetGoWhileAdbRedialsItLeavesAdbsList) {
    write_tokens(std::string(kKeptToken) + "\n");
    window.press_load_token();
    ASSERT_TRUE(window.wait_for_rows(2));
    const std::vector<std::string> relays = window.relay_addresses();
    ASSERT_TRUE(within(60s, [&] { return attached(relays).size() == 2; }));
    // Phone A refuses: adb re-dials its relay, which reports each failed dial.
    phone_a.go_silent();
    ASSERT_TRUE(lines.wait_for("Error handling client", 30s)) << adb.run({"devices"}).output;
    // The token out of the file: the keeper lets both relays go after a whole look.
    write_tokens("another-token\n");
    ASSERT_TRUE(within(20s, [&] { return in_list(relays).empty(); }))
        << adb.run({"devices"}).output;
    // Neither adb's re-dials of a phone back again nor a user's connect get through a closed
    // door.
    phone_a.come_back();
    adb.run({"connect", relays[0]});
    adb.run({"connect", relays[1]});
    EXPECT_TRUE(holds_for(kHeld, [&] { return attached(relays).empty(); }))
        << adb.run({"devices"}).output;
}

}  // namespace
