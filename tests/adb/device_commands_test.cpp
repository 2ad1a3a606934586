#include "adb/device_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_adb_server.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/recording_runner.h"
#include "tests/fixtures/socket_client.h"
#include "tests/fixtures/wait_until.h"

#ifdef _WIN32
#include "platform/system_folder.h"
#endif

namespace {

using test_fixtures::RecordedCall;
using test_fixtures::RecordingRunner;

// The three values differ from each other and from the defaults, so a command line that mixes up
// path and image, or falls back to a default, fails its comparison.
const DeviceCommandNames kTestNames{"tools/fake-adb", "fake-adb-image", "fake-program-image"};

// The expected argv for ending processes by image name. It takes the image, not the adb path, and
// end_adb and end_program must differ in nothing but that name.
std::vector<std::string> kill_by_name(const std::string& image) {
#ifdef _WIN32
    return {system_program_path("taskkill.exe"), "/IM", image, "/F"};
#else
    // With -x, pkill compares the whole process name instead of looking for the pattern inside it,
    // so longer names that contain the image are spared.
    return {"pkill", "-KILL", "-x", image};
#endif
}

TEST(DeviceCommandNames, DefaultsNameThePlatformsAdbAndImages) {
    const DeviceCommandNames names = default_device_command_names();
#ifdef _WIN32
    EXPECT_EQ(names.adb_path, "ADB\\adb.exe");
    EXPECT_EQ(names.adb_image, "adb.exe");
    EXPECT_EQ(names.program_image, "TALVERO.exe");
#else
    EXPECT_EQ(names.adb_path, "ADB/adb");
    EXPECT_EQ(names.adb_image, "adb");
    EXPECT_EQ(names.program_image, "TALVERO");
#endif
}

// What is compared of one run. The calling thread is recorded too but isn't looked at in these
// cases.
struct ExpectedCall {
    std::vector<std::string> argv;
    OutputMode mode;
};

struct CommandCase {
    const char* name;
    std::function<void(DeviceCommands&)> operation;
    std::vector<ExpectedCall> calls;  // in the order they run
};

// Case names instead of raw bytes in failure messages.
void PrintTo(const CommandCase& value, std::ostream* out) { *out << value.name; }

class DeviceCommandLines : public testing::TestWithParam<CommandCase> {};

TEST_P(DeviceCommandLines, RunTheFixedCommandLines) {
    const CommandCase& c = GetParam();
    RecordingRunner runner;
    DeviceCommands commands(runner, kTestNames);
    c.operation(commands);
    const std::vector<RecordedCall> calls = runner.records();
    // Has to be an ASSERT: with a missing or extra run the loop below would index past the end of
    // one of the vectors.
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].argv, c.calls[i].argv);
        EXPECT_EQ(calls[i].mode, c.calls[i].mode);
    }
}

// The commands object of these cases is built without a server port, so Connect is expected to run
// start-server unconditionally and no "version" run comes first. The cases with a known port are
// in ServerAskedFirst.
const CommandCase kCommandCases[] = {
    // The server first, so that connects started together don't each start one.
    {"Connect",
     [](DeviceCommands& d) { d.Connect_Device("10.1.2.3:40001"); },
     {{{"tools/fake-adb", "start-server"}, OutputMode::Discard},
      {{"tools/fake-adb", "connect", "10.1.2.3:40001"}, OutputMode::PassThrough}}},
    {"Disconnect",
     [](DeviceCommands& d) { d.Disconnect_Device("10.1.2.3:40001"); },
     {{{"tools/fake-adb", "disconnect", "10.1.2.3:40001"}, OutputMode::PassThrough}}},
    {"DisconnectAll",
     [](DeviceCommands& d) { d.disconnect_all(); },
     {{{"tools/fake-adb", "disconnect"}, OutputMode::Discard}}},
    {"ListDevices",
     [](DeviceCommands& d) { d.get_list_devices_TCP(); },
     {{{"tools/fake-adb", "devices"}, OutputMode::Capture}}},
    {"EndAdb",
     [](DeviceCommands& d) { d.end_adb(); },
     {{kill_by_name("fake-adb-image"), OutputMode::Discard}}},
    {"EndProgram",
     [](DeviceCommands& d) { d.end_program(); },
     {{kill_by_name("fake-program-image"), OutputMode::Discard}}},
};

INSTANTIATE_TEST_SUITE_P(Operations, DeviceCommandLines, testing::ValuesIn(kCommandCases),
                         test_fixtures::NameOfCase());

// With adb's server port known, two connects in turn: the server is asked, and started only when
// start-server would do something (none answers, or one of another version).
struct ServerAskedCase {
    const char* name;
    const char* server_version;  // what host:version answers; nullptr: nothing listens
    bool started;                // whether each connect runs start-server
};

class ServerAskedFirst : public testing::TestWithParam<ServerAskedCase> {};

// Traced for a case with started set: version, start-server, connect 40001, start-server, connect
// 40002, five runs in all. With started false the two start-server runs drop out and three remain.
TEST_P(ServerAskedFirst, StartsTheServerOnlyWhenItIsNotTheProgramsAdbs) {
    const ServerAskedCase& c = GetParam();
    std::optional<test_fixtures::FakeAdbServer> server;
    // Declared outside the branch so that the socket keeps its port through both connects;
    // otherwise another process could take the port and answer there.
    Socket refusing;
    std::uint16_t port = 0;
    if (c.server_version != nullptr) {
        server.emplace([version = std::string(c.server_version)](const std::string&) {
            return test_fixtures::FakeAdbReply{test_fixtures::adb_okay_with(version)};
        });
        port = server->port();
    } else {
        refusing = test_fixtures::refusing_loopback_socket();
        port = test_fixtures::local_port(refusing);
    }
    // The last part of 1.0.41 is what the server's answer is matched against. The server sends it
    // as four hexadecimal digits: 0029 is 41 and fits, 0028 is 40 and makes start-server
    // necessary.
    RecordingRunner runner("Android Debug Bridge version 1.0.41\nVersion 34.0.5-debian\n");
    DeviceCommands commands(runner, kTestNames, port);
    commands.Connect_Device("10.1.2.3:40001");
    commands.Connect_Device("10.1.2.3:40002");

    std::vector<std::vector<std::string>> expected{{"tools/fake-adb", "version"}};
    for (const char* serial : {"10.1.2.3:40001", "10.1.2.3:40002"}) {
        if (c.started) expected.push_back({"tools/fake-adb", "start-server"});
        expected.push_back({"tools/fake-adb", "connect", serial});
    }
    std::vector<std::vector<std::string>> ran;
    for (const RecordedCall& call : runner.records()) ran.push_back(call.argv);
    EXPECT_EQ(ran, expected);  // adb version asked once
    if (server) {
        // One question per connect: the server's answer isn't remembered between connects, unlike
        // the version of the adb program.
        EXPECT_EQ(server->requests(), (std::vector<std::string>(2, "host:version")));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerAskedFirst,
                         testing::Values(ServerAskedCase{"own_version_answers", "0029", false},
                                         ServerAskedCase{"other_version_answers", "0028", true},
                                         ServerAskedCase{"none_listens", nullptr, true}),
                         test_fixtures::NameOfCase());

// Lets each server start last until another start overlaps it (at most 1 s, time enough for the
// other threads to arrive on a loaded machine when nothing keeps them out), and holds each connect
// until the third connect has begun (at most 5 s).
class OverlapRunner : public CommandRunner {
  public:
    std::string run(const std::vector<std::string>& argv, OutputMode) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (argv[1] == "start-server") {
            ++m_starts;
            // The peak is taken before the wait. A second start finds the count at 2, doesn't wait
            // and lowers it again, perhaps before the first one wakes, but the peak of 2 stays.
            m_most_starts = std::max(m_most_starts, m_starts);
            m_changed.notify_all();
            // Waiting releases the mutex, which is what lets an overlapping start get in here at
            // all. A start that stays alone waits out the full second.
            m_changed.wait_for(lock, std::chrono::seconds(1), [this] { return m_starts > 1; });
            --m_starts;
        } else if (++m_connects == 3) {
            m_connects_met = true;
            m_changed.notify_all();
        } else if (!m_changed.wait_for(lock, std::chrono::seconds(5),
                                       [this] { return m_connects_met; })) {
            m_connect_gave_up = true;
        }
        return {};
    }

    int most_starts_at_once() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_most_starts;
    }
    // Whether three connects were under way at once, none of them held in vain.
    bool connects_side_by_side() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both flags are needed. If connects ran one after another, the first two would each give
        // up after 5 s and the third would still set m_connects_met; only m_connect_gave_up tells
        // that apart from three at once.
        return m_connects_met && !m_connect_gave_up;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_starts = 0;    // server starts under way
    // Never lowered, so it counts arrivals, not connects still running.
    int m_connects = 0;  // connects begun
    int m_most_starts = 0;
    bool m_connects_met = false;
    bool m_connect_gave_up = false;
};

TEST(ConnectDevice, ConnectsFromManyThreadsStartTheServerOneAtATimeAndConnectSideBySide) {
    OverlapRunner runner;
    DeviceCommands commands(runner, kTestNames);
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (const char* serial : {"10.0.0.7:40001", "10.0.0.7:40002", "10.0.0.7:40003"}) {
        threads.emplace_back([&commands, &ended, serial] {
            commands.Connect_Device(serial);
            ++ended;
        });
    }
    const bool all_ended =
        test_fixtures::wait_until([&] { return ended.load() == 3; }, std::chrono::seconds(30));
    // Joined before the ASSERT, which returns from the test on failure: destroying a thread that
    // is still joinable would end the whole process.
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(all_ended);
    // Exactly 1 also rules out 0, so the test can't pass with no server start at all.
    EXPECT_EQ(runner.most_starts_at_once(), 1);
    EXPECT_TRUE(runner.connects_side_by_side());
}

// The listing's cases are the parser's (adb_listing_test); here the listing is read from adb's
// captured output.
TEST(DeviceCommands, ListsTheSerialsInAdbsCapturedOutput) {
    RecordingRunner runner("List of devices attached\n10.0.0.7:40001\tdevice\n\n");
    DeviceCommands commands(runner, kTestNames);
    test_fixtures::DiagnosticRecorder recorder;
    EXPECT_EQ(commands.get_list_devices_TCP(), (std::vector<std::string>{"10.0.0.7:40001"}));
}

std::vector<RecordedCall> disconnects(const RecordingRunner& runner) {
    std::vector<RecordedCall> result;
    for (const RecordedCall& call : runner.records()) {
        // The size is checked first, which keeps argv[1] in range, and it leaves out the two-word
        // "disconnect" that drops all devices.
        if (call.argv.size() == 3 && call.argv[1] == "disconnect") result.push_back(call);
    }
    return result;
}

// The detached threads of DisAllDevice need their runner until they end, which a test can't
// join: like the program's own runner, the runners of these tests last until the process ends.

TEST(DisAllDevice, ListsOnTheCallerThenDisconnectsEachOnItsOwnThreadWithoutWaiting) {
    static RecordingRunner runner;
    runner.set_captured_output(
        "List of devices attached\n10.0.0.7:40001\tdevice\n10.0.0.9:40003\tdevice\n\n");
    // Set before the call, and released only further down: if DisAllDevice waited for its
    // disconnects, it would not come back to this thread.
    runner.hold("disconnect");
    test_fixtures::DiagnosticRecorder recorder;
    {
        DeviceCommands commands(runner, kTestNames);
        commands.DisAllDevice();  // returns while both disconnects are held
    }                             // the threads don't need the commands object
    // Two held at the same moment means that neither disconnect waits for the other to finish.
    ASSERT_TRUE(test_fixtures::wait_until([&] { return runner.held() == 2; }));
    runner.release();
    ASSERT_TRUE(test_fixtures::wait_until([&] { return runner.held() == 0; }));

    const std::vector<RecordedCall> calls = runner.records();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"tools/fake-adb", "devices"}));
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

    std::vector<std::string> serials;
    std::vector<std::thread::id> threads;
    for (const RecordedCall& call : disconnects(runner)) {
        EXPECT_EQ(call.mode, OutputMode::PassThrough);
        EXPECT_EQ(call.argv[0], "tools/fake-adb");
        serials.push_back(call.argv[2]);
        threads.push_back(call.thread);
    }
    // The threads reach the runner in no fixed order, so the serials are sorted before they are
    // compared.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"10.0.0.7:40001", "10.0.0.9:40003"}));
    ASSERT_EQ(threads.size(), 2u);
    // Thread ids can be reused once a thread has ended. Both threads were held at the same time,
    // so here different threads are sure to have different ids.
    EXPECT_NE(threads[0], threads[1]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[1], std::this_thread::get_id());
}

// Counts its own end, which comes when the catching frame is done with it.
struct CountedFailure : std::runtime_error {
    explicit CountedFailure(std::atomic<int>& end_count)
        : std::runtime_error("adb broke"), ends(end_count) {}
    // A copy refers to the same counter and counts its own end as well, which is why the test
    // waits for more than 0 and not for exactly 1.
    CountedFailure(const CountedFailure&) = default;
    ~CountedFailure() override { ++ends; }
    std::atomic<int>& ends;
};

TEST(DisAllDevice, AFailingDisconnectEndsOnlyItsOwnThreadWithOneDiagnosticLine) {
    static RecordingRunner runner;
    runner.set_captured_output("List of devices attached\n10.0.0.7:40001\tdevice\n\n");
    // Static like the runner, since the detached thread raises it when the exception is destroyed.
    // It also lets the lambda use it without a capture.
    static std::atomic<int> ends{0};
    runner.act_on("disconnect",
                  [](const std::vector<std::string>&) { throw CountedFailure(ends); });
    DeviceCommands commands(runner, kTestNames);
    test_fixtures::DiagnosticRecorder recorder;
    commands.DisAllDevice();
    // The exception object lives until its handler is left, so by the time the count rises,
    // whatever the handler writes is in the recorder and can be taken.
    const bool caught = test_fixtures::wait_until([&] { return ends.load() > 0; });
    const std::string output = recorder.take();
    ASSERT_TRUE(caught);
    EXPECT_NE(output.find("10.0.0.7:40001\tdevice\n"), std::string::npos);
    // The line is made of the serial and the exception's what(), here "adb broke".
    EXPECT_NE(output.find("disconnect of 10.0.0.7:40001 failed: adb broke\n"), std::string::npos)
        << output;
}

TEST(DisAllDevice, NoListedDeviceStartsNoDisconnect) {
    static RecordingRunner runner;
    runner.set_captured_output("List of devices attached\n\n");
    DeviceCommands commands(runner, kTestNames);
    commands.DisAllDevice();
    const std::vector<RecordedCall> calls = runner.records();
    // The listing's header line alone must not be taken for a device. The ASSERT also guards the
    // access to calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv[1], "devices");
}

}  // namespace
