// The device tracker against a fake adb server, with a clock the test moves.
#include "adb/adb_device_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "tests/fixtures/fake_adb_server.h"
#include "tests/fixtures/socket_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_fixtures::adb_fail_with;
using test_fixtures::adb_length_prefixed;
using test_fixtures::adb_okay_with;
using test_fixtures::FakeAdbReply;
using test_fixtures::FakeAdbServer;

class Tracker : public ::testing::Test {
  protected:
    AdbDeviceTracker make(std::uint16_t port) {
        return AdbDeviceTracker(
            {port, [this] { return now; },
             [this](const std::string&, const std::string& line) { lines.push_back(line); }});
    }

    // The lines that name a server followed.
    std::vector<std::string> answer_lines() const {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.find(" answers, version ") != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // Counts exact matches among the requests recorded so far; the list is copied first so that
    // both iterators belong to the same one.
    static long count(const FakeAdbServer& server, const std::string& request) {
        const auto requests = server.requests();
        return std::count(requests.begin(), requests.end(), request);
    }

    // Starts an hour past the clock's epoch, so a default-made time_point lies in the past.
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::vector<std::string> lines;
};

// Three lists arrive in one reply and b:2 is in the middle one alone, so a single device in state
// Device shows that the look went on to the third list instead of stopping early or merging them.
TEST_F(Tracker, ReadsEveryListWaitingAndKeepsTheNewest) {
    FakeAdbServer server([](const std::string& request) {
        if (request == "host:version") return FakeAdbReply{adb_okay_with("0029")};
        return FakeAdbReply{"OKAY" + adb_length_prefixed("a:1\toffline\n") +
                                adb_length_prefixed("a:1\toffline\nb:2\tdevice\n") +
                                adb_length_prefixed("a:1\tdevice\n"),
                            0, true};
    });
    AdbDeviceTracker tracker = make(server.port());
    const AdbServerLook seen = tracker.look(10s);
    ASSERT_EQ(seen.server, AdbServerView::Listing);
    ASSERT_EQ(seen.devices.size(), 1u);
    EXPECT_EQ(seen.devices[0].serial, "a:1");
    EXPECT_EQ(seen.devices[0].state, AdbDeviceState::Device);
    // The reply's true holds the connection open, so the tracker still follows it once the lists
    // are read.
    EXPECT_TRUE(tracker.following());
}

// Whatever its version, the server that answers is followed as the program's own, and a line
// names it once.
TEST_F(Tracker, AServerOfAnotherVersionIsFollowedAndNamedOnce) {
    FakeAdbServer server([](const std::string& request) {
        if (request == "host:version") return FakeAdbReply{adb_okay_with("0028")};  // adb 1.0.40
        return FakeAdbReply{"OKAY" + adb_length_prefixed("a:1\tdevice\n"), 0, true};
    });
    AdbDeviceTracker tracker = make(server.port());
    const AdbServerLook seen = tracker.look(10s);
    ASSERT_EQ(seen.server, AdbServerView::Listing);
    ASSERT_EQ(seen.devices.size(), 1u);
    EXPECT_EQ(seen.devices[0].serial, "a:1");
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(tracker.look(0ms).server, AdbServerView::Listing);
        now += 2min;
    }
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"host:version", "host:track-devices"}));
    EXPECT_EQ(lines,
              std::vector<std::string>{"adb server on port " + std::to_string(server.port()) +
                                       " answers, version 40"});
}

TEST_F(Tracker, ABrokenServerIsAskedAgainAfterADoublingWaitAndAtOnceAfterAStart) {
    FakeAdbServer server([](const std::string&) { return FakeAdbReply{adb_fail_with("busy")}; });
    AdbDeviceTracker tracker = make(server.port());
    // The connection is made again 2, 4, 8 ... s after each failure, at most a minute apart.
    const std::vector<std::pair<int, long>> looks{{0, 1},  {1, 1},   {2, 2},   {5, 2},   {6, 3},
                                                  {13, 3}, {14, 4},  {29, 4},  {30, 5},  {61, 5},
                                                  {62, 6}, {121, 6}, {122, 7}, {181, 7}, {182, 8}};
    const Clock::time_point start = now;
    for (const auto& [second, asked] : looks) {
        now = start + std::chrono::seconds(second);
        EXPECT_EQ(tracker.look(0ms).server, AdbServerView::Unknown);
        EXPECT_EQ(count(server, "host:version"), asked) << "at " << second << " s";
    }
    // A server just started is asked at once, whatever the wait.
    tracker.server_started();
    static_cast<void>(tracker.look(0ms));  // what it asks is the check
    EXPECT_EQ(count(server, "host:version"), 9);
    EXPECT_EQ(lines.front(), "host:version: adb answered FAIL: busy");
}

TEST_F(Tracker, AConnectionThatCarriedAListIsMadeAgainAtOnce) {
    // A server that sends one list and then goes, as adb kill-server does.
    FakeAdbServer server([](const std::string& request) {
        if (request == "host:version") return FakeAdbReply{adb_okay_with("0029")};
        return FakeAdbReply{"OKAY" + adb_length_prefixed("a:1\tdevice\n")};
    });
    AdbDeviceTracker tracker = make(server.port());
    // The list, then the server's close, which the look after the list's may be the one to see;
    // the clock stands still, so only a connection made again at once asks a second time.
    for (int look = 0; look < 4 && count(server, "host:version") < 2; ++look) {
        static_cast<void>(tracker.look(10s));  // what it asks is the check
    }
    EXPECT_EQ(count(server, "host:version"), 2);
    // The server is named again for the new connection: it may be another one.
    EXPECT_EQ(answer_lines(),
              std::vector<std::string>(2, "adb server on port " + std::to_string(server.port()) +
                                              " answers, version 41"));
}

// A server going away (adb kill-server) can still take a connection and break it: after a
// connection that carried a list, the server is asked again at once, then 0.1 s, 0.2 s ... later.
TEST_F(Tracker, AServerGoingAwayAfterAListIsAskedAgainWithinAMoment) {
    std::atomic<int> versions_asked{0};
    FakeAdbServer server([&versions_asked](const std::string& request) {
        if (request == "host:version") {
            return ++versions_asked == 1 ? FakeAdbReply{adb_okay_with("0029")}
                                         : FakeAdbReply{adb_fail_with("going away")};
        }
        return FakeAdbReply{"OKAY" + adb_length_prefixed("a:1\tdevice\n")};
    });
    AdbDeviceTracker tracker = make(server.port());
    for (int look = 0; look < 4 && count(server, "host:version") < 2; ++look) {
        static_cast<void>(tracker.look(10s));  // what it asks is the check
    }
    ASSERT_EQ(count(server, "host:version"), 2);
    const std::vector<std::pair<int, long>> looks{{50, 2}, {100, 3}, {250, 3}, {300, 4}, {700, 5}};
    const Clock::time_point broke = now;
    for (const auto& [millisecond, asked] : looks) {
        now = broke + std::chrono::milliseconds(millisecond);
        EXPECT_EQ(tracker.look(0ms).server, AdbServerView::Unknown);
        EXPECT_EQ(count(server, "host:version"), asked) << "at " << millisecond << " ms";
    }
}

TEST_F(Tracker, NoServerIsAbsentAndAnUnreadableLineIsNamed) {
    const Socket refusing = test_fixtures::refusing_loopback_socket();
    EXPECT_EQ(make(test_fixtures::local_port(refusing)).look(0ms).server, AdbServerView::Absent);

    FakeAdbServer server([](const std::string& request) {
        if (request == "host:version") return FakeAdbReply{adb_okay_with("0029")};
        return FakeAdbReply{"OKAY" + adb_length_prefixed("0123\tno permissions (x); see [y]\n"
                                                         "odd line\na:1\tdevice\n"),
                            0, true};
    });
    const AdbServerLook seen = make(server.port()).look(10s);
    ASSERT_EQ(seen.devices.size(), 2u);
    EXPECT_EQ(seen.devices[0].state_text, "no permissions (x); see [y]");
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "adb server on port " + std::to_string(server.port()) + " answers, version 41",
                  "device list: passed over a line that is not serial, TAB, state: "
                  "\"odd line\""}));
}

}  // namespace
