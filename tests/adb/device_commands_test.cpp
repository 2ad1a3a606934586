// The device commands as requests to a fake adb server: what each answer makes them write, what
// they ask, and the close button's disconnects side by side within their limit.
#include "adb/device_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "adb/adb_server_client.h"
#include "platform/process_runner.h"
#include "tests/fixtures/answering_adb_server.h"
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

using namespace std::chrono_literals;
using test_fixtures::adb_fail_with;
using test_fixtures::adb_okay_with;
using test_fixtures::AnsweringAdbServer;
using test_fixtures::FakeAdbReply;
using test_fixtures::FakeAdbServer;
using test_fixtures::RecordingRunner;
using Argv = std::vector<std::string>;

const DeviceCommandNames kTestNames{"tools/fake-adb", "fake-adb-image", "fake-program-image",
                                    "logs/adb-server.log"};

// Limits short enough that a request no server answers, and a start no server follows, fail in
// a moment.
AdbRequestTimes short_times() {
    AdbRequestTimes times;
    times.connect = 500ms;
    times.request = 500ms;
    times.server_probe = 500ms;
    times.server_start = 300ms;
    times.server_poll = 10ms;
    return times;
}

// Replaces each `{name}` in `text` by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string marker = "{" + name + "}";
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

// Why a connection to a port nothing listens on fails, in this system's words.
std::string refused_reason(std::uint16_t port) {
    auto opened = AdbServerConnection::open(port);
    const auto* error = std::get_if<AdbTalkError>(&opened);
    return error != nullptr ? error->text : "(it connected)";
}

TEST(DeviceCommandNames, DefaultsNameThePlatformsAdbImagesAndTheServersLog) {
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
    EXPECT_EQ(names.server_log,
              (std::filesystem::temp_directory_path() / "adb-server.log").u8string());
    const std::filesystem::path log = std::filesystem::u8path("Tải xuống") / "talvero.log";
    EXPECT_EQ(adb_server_log_path(log.u8string()),
              (std::filesystem::u8path("Tải xuống") / "adb-server.log").u8string());
}

// What a fake server sends for each request; nothing: nothing listens on the port.
using ServerAnswers = std::function<FakeAdbReply(const std::string& request)>;

// Answers `request` with `reply`; anything else with adb's FAIL for an unknown request.
ServerAnswers answering(const std::string& request, const std::string& reply) {
    return [request, reply](const std::string& asked) {
        if (asked == request) return FakeAdbReply{reply};
        return FakeAdbReply{adb_fail_with("unknown host service")};
    };
}

// One case of a device command, built by name: the command run, the fake server's answers
// (nothing on the port unless the case says), then what the server was asked, what the
// diagnostic output holds, the serials the command gives, the times a server was said to answer
// and the server starts (none of each unless the case says).
struct RequestCase : test_fixtures::NamedCase<RequestCase> {
    using NamedCase::NamedCase;
    // The command, giving the serials it reads, if any.
    RequestCase& runs(std::function<Argv(DeviceCommands&)> run) {
        return set(&RequestCase::command, std::move(run));
    }
    RequestCase& server_answers(ServerAnswers answers) {
        return set(&RequestCase::server, std::move(answers));
    }
    // What the server was asked, in order.
    RequestCase& asks(Argv asked) { return set(&RequestCase::requests, std::move(asked)); }
    // What the diagnostic output holds: {port}, {adb} (adb's path in full), {log} and {refused}
    // (why a connection to the port fails) stand for their values.
    RequestCase& writes(std::string written) {
        return set(&RequestCase::output, std::move(written));
    }
    RequestCase& gives(Argv given) { return set(&RequestCase::serials, std::move(given)); }
    RequestCase& server_found(int times) { return set(&RequestCase::found, times); }
    // Server starts, each one failing here.
    RequestCase& server_starts(std::size_t times) { return set(&RequestCase::starts, times); }

    std::function<Argv(DeviceCommands&)> command;
    ServerAnswers server;  // nullptr: nothing on the port
    Argv requests;
    std::string output;
    Argv serials;
    int found = 0;
    std::size_t starts = 0;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

Argv connect_a(DeviceCommands& commands) {
    commands.Connect_Device("10.0.0.7:40001");
    return {};
}

Argv disconnect_a(DeviceCommands& commands) {
    commands.Disconnect_Device("10.0.0.7:40001");
    return {};
}

class DeviceRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(DeviceRequests, WriteWhatAdbsClientPrintsAndAskNothingElse) {
    const RequestCase& c = GetParam();
    std::optional<FakeAdbServer> server;
    std::uint16_t port = 0;
    if (c.server) {
        server.emplace(c.server);
        port = server->port();
    } else {
        port = test_fixtures::free_loopback_port();
    }
    RecordingRunner runner;  // a detached start fails, as a missing adb would
    DeviceCommands commands(runner, kTestNames, port, short_times());
    std::atomic<int> found{0};
    commands.set_server_found([&] { ++found; });

    test_fixtures::DiagnosticRecorder recorder;
    const Argv serials = c.command(commands);
    EXPECT_EQ(recorder.take(),
              filled(c.output, {{"port", std::to_string(port)},
                                {"adb", program_named_in_full(kTestNames.adb_path)},
                                {"log", kTestNames.server_log},
                                {"refused", refused_reason(port)}}));
    EXPECT_EQ(serials, c.serials);
    if (server) {
        EXPECT_EQ(server->requests(), c.requests);  // never host:kill, nor a version
    }
    EXPECT_EQ(found.load(), c.found);
    const Argv start{kTestNames.adb_path, "-P", std::to_string(port), "nodaemon", "server"};
    EXPECT_EQ(runner.detached_starts(), std::vector<Argv>(c.starts, start));
    EXPECT_EQ(runner.call_count(), c.starts);  // no adb process but the start
}

const RequestCase kRequestCases[] = {
    RequestCase("ConnectAttaches")
        .runs(connect_a)
        .server_answers(
            answering("host:connect:10.0.0.7:40001", adb_okay_with("connected to 10.0.0.7:40001")))
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("connected to 10.0.0.7:40001\n")
        .server_found(1),
    RequestCase("ConnectAlreadyAttached")
        .runs(connect_a)
        .server_answers(answering("host:connect:10.0.0.7:40001",
                                  adb_okay_with("already connected to 10.0.0.7:40001")))
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("already connected to 10.0.0.7:40001\n")
        .server_found(1),
    RequestCase("ConnectToAPhoneThatRefuses")
        .runs(connect_a)
        .server_answers(
            answering("host:connect:10.0.0.7:40001",
                      adb_okay_with("failed to connect to '10.0.0.7:40001': Connection refused")))
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("failed to connect to '10.0.0.7:40001': Connection refused\n")
        .server_found(1),
    RequestCase("ConnectToAPhoneThatNeverAnswers")
        .runs(connect_a)
        .server_answers(answering("host:connect:10.0.0.7:40001",
                                  adb_okay_with("failed to connect to 10.0.0.7:40001")))
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("failed to connect to 10.0.0.7:40001\n")
        .server_found(1),
    RequestCase("ConnectNotAuthorised")
        .runs(connect_a)
        .server_answers(answering("host:connect:10.0.0.7:40001",
                                  adb_okay_with("failed to authenticate to 10.0.0.7:40001")))
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("failed to authenticate to 10.0.0.7:40001\n")
        .server_found(1),
    RequestCase("ConnectRefusedByTheServer")
        .runs(connect_a)
        .server_answers(
            answering("host:connect:10.0.0.7:40001", adb_fail_with("unknown host service")))
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("error: unknown host service\n")
        .server_found(1),
    RequestCase("DisconnectDetaches")
        .runs(disconnect_a)
        .server_answers(answering("host:disconnect:10.0.0.7:40001",
                                  adb_okay_with("disconnected 10.0.0.7:40001")))
        .asks({"host:disconnect:10.0.0.7:40001"})
        .writes("disconnected 10.0.0.7:40001\n")
        .server_found(1),
    RequestCase("DisconnectOfAnUnknownDevice")
        .runs(disconnect_a)
        .server_answers(answering("host:disconnect:10.0.0.7:40001",
                                  adb_fail_with("no such device '10.0.0.7:40001'")))
        .asks({"host:disconnect:10.0.0.7:40001"})
        .writes("error: no such device '10.0.0.7:40001'\n")
        .server_found(1),
    RequestCase("DisconnectAllSaysNothing")
        .runs([](DeviceCommands& commands) {
            commands.disconnect_all();
            return Argv{};
        })
        .server_answers(answering("host:disconnect:", adb_okay_with("disconnected everything")))
        .asks({"host:disconnect:"})
        .writes("")
        .server_found(1),
    // The lines of `adb devices` looked at, and the online network devices among them.
    RequestCase("ListDevices")
        .runs([](DeviceCommands& commands) { return commands.get_list_devices_TCP(); })
        .server_answers(answering("host:devices", adb_okay_with("10.0.0.7:40001\tdevice\n"
                                                                "emulator-5554\tdevice\n"
                                                                "10.0.0.8:40002\toffline\n"
                                                                "192.168.1.2:5555\tdevice\n")))
        .asks({"host:devices"})
        .writes("10.0.0.7:40001\tdevice\nemulator-5554\tdevice\n10.0.0.8:40002\toffline\n"
                "192.168.1.2:5555\tdevice\n")
        .gives({"10.0.0.7:40001", "192.168.1.2:5555"})
        .server_found(1),
    RequestCase("ListOfNoDevice")
        .runs([](DeviceCommands& commands) { return commands.get_list_devices_TCP(); })
        .server_answers(answering("host:devices", adb_okay_with("")))
        .asks({"host:devices"})
        .writes("")
        .server_found(1),
    // Its version is not asked: any server is the program's own.
    RequestCase("AServerOfAnotherVersion")
        .runs(connect_a)
        .server_answers([](const std::string& request) {
            if (request == "host:version") return FakeAdbReply{adb_okay_with("0028")};
            return FakeAdbReply{adb_okay_with("connected to 10.0.0.7:40001")};
        })
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("connected to 10.0.0.7:40001\n")
        .server_found(1),
    RequestCase("NoAnswerWithinTheLimit")
        .runs(connect_a)
        .server_answers([](const std::string&) {
            return FakeAdbReply{"", 0, true};
        })
        .asks({"host:connect:10.0.0.7:40001"})
        .writes("error: adb's answer timed out (no whole answer)\n")
        .server_found(0),
    RequestCase("AnAnswerCutShort")
        .runs(disconnect_a)
        .server_answers([](const std::string&) { return FakeAdbReply{"OKAY00"}; })
        .asks({"host:disconnect:10.0.0.7:40001"})
        .writes("error: connection to adb broken: the server closed the connection mid-answer\n")
        .server_found(0),
    // A server start, which fails, then the request once more.
    RequestCase("NothingOnThePortAndNoServerStarts")
        .runs(connect_a)
        .writes("Starting an adb server: {adb} -P {port} nodaemon server, its output in {log}\n"
                "error: no adb server ({refused})\n")
        .server_found(0)
        .server_starts(1),
    RequestCase("NothingOnThePortForAList")
        .runs([](DeviceCommands& commands) { return commands.get_list_devices_TCP(); })
        .writes("Starting an adb server: {adb} -P {port} nodaemon server, its output in {log}\n"
                "error: no adb server ({refused})\n")
        .server_found(0)
        .server_starts(1),
};

INSTANTIATE_TEST_SUITE_P(Answers, DeviceRequests, testing::ValuesIn(kRequestCases),
                         test_fixtures::NameOfCase());

struct SerialCase {
    const char* name;
    std::string serial;
};

void PrintTo(const SerialCase& c, std::ostream* out) { *out << c.name; }

class SerialsArriveWhole : public testing::TestWithParam<SerialCase> {};

// Whatever the window's table holds goes to adb as it is, inside the request.
TEST_P(SerialsArriveWhole, InConnectAndDisconnectWithTheAnswersInTheDiagnosticOutput) {
    const std::string& serial = GetParam().serial;
    AnsweringAdbServer server;
    RecordingRunner runner;
    DeviceCommands commands(runner, kTestNames, server.port(), short_times());
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device(serial);
    commands.Disconnect_Device(serial);
    EXPECT_EQ(recorder.take(), "connected to " + serial + "\ndisconnected " + serial + "\n");
    EXPECT_EQ(server.requests(), (Argv{"host:connect:" + serial, "host:disconnect:" + serial}));
    EXPECT_TRUE(runner.calls().empty());
}

const SerialCase kSerials[] = {
    {"RelayAddress", "192.168.1.20:40001"},
    {"Blank", "with blank"},
    {"Quotes", "\"double\" 'single'"},
    {"Semicolon", "a;touch ran"},
    {"CommandSubstitution", "$(touch ran)"},
    {"LineBreak", "line\nbreak"},
    {"Colons", "host:kill:"},
    {"LooksLikeAnOption", "-s"},
    {"TabAndBackslash", "tab\tand\\backslash"},
    {"NonAscii", "điện thoại"},
};

INSTANTIATE_TEST_SUITE_P(Serials, SerialsArriveWhole, testing::ValuesIn(kSerials),
                         test_fixtures::NameOfCase());

// The one command still run as a process.
std::vector<std::string> kill_by_name(const std::string& image) {
#ifdef _WIN32
    return {system_program_path("taskkill.exe"), "/IM", image, "/F"};
#else
    // With -x, pkill compares the whole process name instead of looking for the pattern inside it,
    // so longer names that contain the image are spared.
    return {"pkill", "-KILL", "-x", image};
#endif
}

TEST(DeviceCommands, EndingByImageNameRunsTheKillCommandOfEachName) {
    RecordingRunner runner;
    DeviceCommands commands(runner, kTestNames, test_fixtures::free_loopback_port());
    commands.end_adb();
    commands.end_program();
    EXPECT_EQ(runner.calls(), (std::vector<Argv>{kill_by_name("fake-adb-image"),
                                                 kill_by_name("fake-program-image")}));
}

// ANDROID_ADB_SERVER_PORT set to something else: nothing is asked, one line says so.
TEST(DeviceCommands, WithoutAPortNothingIsAskedAndOneLineSaysSo) {
    RecordingRunner runner;
    DeviceCommands commands(runner, kTestNames, std::nullopt);
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device("10.0.0.7:40001");
    commands.Disconnect_Device("10.0.0.7:40001");
    commands.disconnect_all();
    commands.start_server();
    EXPECT_TRUE(commands.get_list_devices_TCP().empty());
    commands.DisAllDevice(10s);
    EXPECT_EQ(recorder.take(), "ANDROID_ADB_SERVER_PORT is not a port: nothing is asked of adb\n");
    EXPECT_TRUE(runner.calls().empty());
}

const char* const kTwoRelaysListed =
    "10.0.0.7:40001\tdevice\nemulator-5554\tdevice\n10.0.0.9:40003\tdevice\n";

// The close button's: the list on the calling thread, then the disconnects side by side.
TEST(DisAllDevice, ListsThenDisconnectsEveryListedRelaySideBySide) {
    AnsweringAdbServer server;
    server.set_devices(kTwoRelaysListed);
    server.hold("host:disconnect:");
    RecordingRunner runner;
    DeviceCommands commands(runner, kTestNames, server.port(), short_times());
    test_fixtures::DiagnosticRecorder recorder;
    std::atomic<bool> returned{false};
    std::thread closing([&] {
        commands.DisAllDevice(60s);
        returned = true;
    });
    // Both disconnects are at the server at once, neither answered.
    const bool side_by_side = test_fixtures::wait_until([&] { return server.held() == 2; });
    const bool returned_early = returned.load();
    server.release();
    const bool ended = test_fixtures::wait_until([&] { return returned.load(); });
    closing.join();
    ASSERT_TRUE(side_by_side);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(returned_early) << "it returned before the disconnects were answered";

    Argv requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "host:devices");
    std::sort(requests.begin() + 1, requests.end());
    EXPECT_EQ(requests, (Argv{"host:devices", "host:disconnect:10.0.0.7:40001",
                              "host:disconnect:10.0.0.9:40003"}));
    const std::string output = recorder.take();
    EXPECT_EQ(output.rfind(kTwoRelaysListed, 0), 0u) << output;
    EXPECT_NE(output.find("\ndisconnected 10.0.0.7:40001\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\ndisconnected 10.0.0.9:40003\n"), std::string::npos) << output;
    EXPECT_TRUE(runner.calls().empty());
}

// The runner must outlive the disconnects' threads, which a test can't join: like the program's
// own runner, those of the tests below last until the process ends.

// At the limit the call returns; the disconnects still under way go on by themselves, with the
// commands object already gone.
TEST(DisAllDevice, ReturnsAtItsLimitAndTheDisconnectsGoOnWithoutTheCommands) {
    static RecordingRunner runner;
    static AnsweringAdbServer server;
    server.set_devices(kTwoRelaysListed);
    server.hold("host:disconnect:");
    test_fixtures::DiagnosticRecorder recorder;
    std::atomic<bool> returned{false};
    std::thread closing([&] {
        DeviceCommands commands(runner, kTestNames, server.port(), short_times());
        commands.DisAllDevice(1ms);
        returned = true;
    });  // the commands object goes when the call returns
    const bool ended = test_fixtures::wait_until([&] { return returned.load(); });
    closing.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(test_fixtures::wait_until([&] { return server.held() == 2; }));
    server.release();
    EXPECT_TRUE(recorder.wait_for("disconnected 10.0.0.7:40001\n", 60s));
    EXPECT_TRUE(recorder.wait_for("disconnected 10.0.0.9:40003\n", 60s));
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

TEST(DisAllDevice, AFailingDisconnectEndsOnlyItsOwnWorkWithOneDiagnosticLine) {
    static RecordingRunner runner;
    static AnsweringAdbServer server;
    server.set_devices("10.0.0.7:40001\tdevice\n");
    static std::atomic<int> ends{0};
    DeviceCommands commands(runner, kTestNames, server.port(), short_times());
    // What the disconnect's thread is told throws there: the whole disconnect fails.
    const std::thread::id caller = std::this_thread::get_id();
    commands.set_server_found([caller] {
        if (std::this_thread::get_id() != caller) throw CountedFailure(ends);
    });
    test_fixtures::DiagnosticRecorder recorder;
    commands.DisAllDevice(60s);
    const bool caught = test_fixtures::wait_until([&] { return ends.load() > 0; });
    ASSERT_TRUE(caught);
    EXPECT_TRUE(recorder.wait_for("disconnect of 10.0.0.7:40001 failed: adb broke\n"))
        << recorder.text();
    EXPECT_EQ(recorder.text(),
              "10.0.0.7:40001\tdevice\ndisconnect of 10.0.0.7:40001 failed: adb broke\n");
}

TEST(DisAllDevice, NoListedRelayStartsNoDisconnect) {
    AnsweringAdbServer server;
    server.set_devices("emulator-5554\tdevice\n10.0.0.8:40002\toffline\n");
    RecordingRunner runner;
    DeviceCommands commands(runner, kTestNames, server.port(), short_times());
    test_fixtures::DiagnosticRecorder recorder;
    commands.DisAllDevice(60s);
    EXPECT_EQ(server.requests(), Argv{"host:devices"});
}

}  // namespace
