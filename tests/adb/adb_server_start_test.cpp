// The adb server's start: one at a time, the callers that waited taking it as theirs; a server of
// any version that answers, before the start or after it, is used and never ended.
#include "adb/adb_server_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "tests/fixtures/answering_adb_server.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_adb_server.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/recording_runner.h"
#include "tests/fixtures/socket_client.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::AnsweringAdbServer;
using test_fixtures::DetachedOutcome;
using test_fixtures::RecordingRunner;
using test_fixtures::wait_until;
using Argv = std::vector<std::string>;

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

const DeviceCommandNames kStartNames{"tools/fake-adb", "fake-adb-image", "fake-program-image",
                                     "logs/adb-server.log"};

AdbRequestTimes start_times() {
    AdbRequestTimes times;
    times.connect = 10s;
    times.request = 10s;
    times.server_probe = 10s;
    times.server_start = 300ms;
    times.server_poll = 10ms;
    return times;
}

Argv server_start(std::uint16_t port) {
    return {kStartNames.adb_path, "-P", std::to_string(port), "nodaemon", "server"};
}

std::string start_line(std::uint16_t port) {
    return "Starting an adb server: " + program_named_in_full(kStartNames.adb_path) + " -P " +
           std::to_string(port) + " nodaemon server, its output in " + kStartNames.server_log +
           "\n";
}

// A server that the test's stand-in for adb's start brings up on the port.
class StartedServer {
  public:
    void bring_up(const std::string& version, std::uint16_t port) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_server = std::make_unique<AnsweringAdbServer>(version, port);
    }
    Argv requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_server ? m_server->requests() : Argv{};
    }

  private:
    mutable std::mutex m_mutex;
    std::unique_ptr<AnsweringAdbServer> m_server;
};

// Nothing on the port: each connect finds no server and asks for a start. The first start lasts
// until every other connect waits for it; they all take it as theirs and connect through it.
TEST(ServerStart, NothingOnThePortOneStartAndEveryConnectWaitingUsesIt) {
    constexpr int kConnects = 8;
    const std::uint16_t port = test_fixtures::free_loopback_port();
    StartedServer started;
    RecordingRunner runner;
    std::atomic<bool> all_waited{false};
    runner.on_detached_start([&](const Argv&, const std::string&) {
        all_waited = wait_until([] { return adb_server_start().waiting() == kConnects - 1; });
        started.bring_up("0029", port);
        return DetachedOutcome::Running;
    });
    DeviceCommands commands(runner, kStartNames, port, start_times());
    std::atomic<int> found{0};
    commands.set_server_found([&] { ++found; });
    test_fixtures::DiagnosticRecorder recorder;

    Argv serials;
    for (int i = 0; i < kConnects; ++i) serials.push_back("10.0.0.7:" + std::to_string(40001 + i));
    std::vector<std::thread> connects;
    for (const std::string& serial : serials)
        connects.emplace_back([&commands, serial] { commands.Connect_Device(serial); });
    for (std::thread& connect : connects) connect.join();

    EXPECT_TRUE(all_waited);
    EXPECT_EQ(runner.detached_starts(), std::vector<Argv>{server_start(port)});
    EXPECT_EQ(runner.records().front().log_path, kStartNames.server_log);
    Argv expected{"host:version"};  // the start's wait for its server
    for (const std::string& serial : serials) expected.push_back("host:connect:" + serial);
    Argv requests = started.requests();
    ASSERT_FALSE(requests.empty());
    std::sort(requests.begin() + 1, requests.end());
    EXPECT_EQ(requests, expected);  // no host:kill
    std::string output = recorder.take();
    const std::string line = start_line(port);
    ASSERT_EQ(output.rfind(line, 0), 0u) << output;
    for (const std::string& serial : serials)
        EXPECT_NE(output.find("connected to " + serial + "\n"), std::string::npos) << output;
    EXPECT_EQ(output.size(),
              line.size() + kConnects * std::string("connected to 10.0.0.7:4000x\n").size());
    EXPECT_EQ(found.load(), 1 + kConnects);
}

// Between the look for a server and the start, a server of another version comes up on the port:
// the started one gives up (as `nodaemon server` does on a taken port), the other is left running
// and the connect goes to it.
TEST(ServerStart, AServerOfAnotherVersionThatTakesThePortMeanwhileIsUsedAndNeverEnded) {
    const std::uint16_t port = test_fixtures::free_loopback_port();
    StartedServer other;
    RecordingRunner runner;
    runner.on_detached_start([&](const Argv&, const std::string&) {
        other.bring_up("0028", port);  // adb 1.0.40
        return DetachedOutcome::Ended;
    });
    DeviceCommands commands(runner, kStartNames, port, start_times());
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device("10.0.0.7:40001");
    EXPECT_EQ(recorder.take(), start_line(port) + "connected to 10.0.0.7:40001\n");
    EXPECT_EQ(runner.detached_starts(), std::vector<Argv>{server_start(port)});
    EXPECT_EQ(other.requests(), (Argv{"host:version", "host:connect:10.0.0.7:40001"}));
}

// A started server that never answers: the start waits its bound, says so, and the connect
// reports that no server answers.
TEST(ServerStart, AStartedServerThatNeverAnswersIsWaitedForOnlyItsBound) {
    const std::uint16_t port = test_fixtures::free_loopback_port();
    RecordingRunner runner;
    runner.on_detached_start(
        [](const Argv&, const std::string&) { return DetachedOutcome::Running; });
    DeviceCommands commands(runner, kStartNames, port, start_times());
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device("10.0.0.7:40001");
    const std::string output = recorder.take();
    const std::string silent = "No adb server answers on port " + std::to_string(port) +
                               " after the start (within 300 ms); its output is in " +
                               kStartNames.server_log + "\n";
    ASSERT_EQ(output.rfind(start_line(port) + silent + "error: no adb server (", 0), 0u) << output;
    EXPECT_EQ(runner.detached_starts(), std::vector<Argv>{server_start(port)});
}

struct AnsweringCase {
    const char* name;
    std::string version_reply;  // what host:version gets
};

void PrintTo(const AnsweringCase& c, std::ostream* out) { *out << c.name; }

class ServerAnswersBeforeTheStart : public testing::TestWithParam<AnsweringCase> {};

// start_server() asks first: a server of any version that answers, a FAIL too, is a server, and
// nothing is started.
TEST_P(ServerAnswersBeforeTheStart, NothingIsStartedAndTheServerIsOnlyAskedItsVersion) {
    test_fixtures::FakeAdbServer server([reply = GetParam().version_reply](const std::string&) {
        return test_fixtures::FakeAdbReply{reply};
    });
    RecordingRunner runner;
    DeviceCommands commands(runner, kStartNames, server.port(), start_times());
    test_fixtures::DiagnosticRecorder recorder;
    commands.start_server();
    EXPECT_EQ(recorder.take(), "");
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(server.requests(), Argv{"host:version"});
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerAnswersBeforeTheStart,
    testing::Values(AnsweringCase{"TheProgramsVersion", test_fixtures::adb_okay_with("0029")},
                    AnsweringCase{"AnOlderVersion", test_fixtures::adb_okay_with("0028")},
                    AnsweringCase{"ANewerVersion", test_fixtures::adb_okay_with("002a")},
                    AnsweringCase{"AFail", test_fixtures::adb_fail_with("unknown host service")}),
    test_fixtures::NameOfCase());

}  // namespace
