// The adb server's start with the real runner and the fake adb as ADB/adb in the working
// directory: the program's own layout. The working directory is process-wide, so these tests
// have an executable of their own, and only the fixture below changes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "adb/adb_server_client.h"
#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_adb_calls.h"
#include "tests/fixtures/socket_client.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

// Threads of this process, as the kernel lists them.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Why a connection to a port nothing listens on fails, in this system's words.
std::string refused_reason(std::uint16_t port) {
    auto opened = AdbServerConnection::open(port);
    const auto* error = std::get_if<AdbTalkError>(&opened);
    return error != nullptr ? error->text : "(it connected)";
}

class ServerStartInWorkingDirectory : public testing::Test {
  protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_adb.folder());
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    // The program's own names, its server's log beside the fake.
    DeviceCommandNames names() const {
        DeviceCommandNames names = default_device_command_names();
        names.server_log = (m_adb.folder() / "adb-server.log").string();
        return names;
    }

    std::string log_text() const {
        std::ifstream in(names().server_log, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string start_line() const {
        return "Starting an adb server: " + std::filesystem::absolute(m_adb.adb_path()).string() +
               " -P " + std::to_string(m_port) + " nodaemon server, its output in " +
               names().server_log + "\n";
    }

    std::string no_server_line() const {
        return "error: no adb server (" + refused_reason(m_port) + ")\n";
    }

    test_fixtures::FakeAdb m_adb;
    const std::uint16_t m_port = test_fixtures::free_loopback_port();
    std::filesystem::path m_previous;
};

// ADB/adb from the working directory, detached, with its output and error in the log; it gives
// up at once each time (as adb does when it can't serve, or when an ending server still holds the
// port), so it is started three times in all, and the connect says no server answers.
TEST_F(ServerStartInWorkingDirectory, RunsADBAdbDetachedWithItsOutputInTheLog) {
    std::ofstream(names().server_log) << "an earlier start's output\n";
    ProcessRunner runner;
    AdbRequestTimes times;
    times.server_start = 60s;  // it ends long before
    DeviceCommands commands(runner, names(), m_port, times);
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device("127.0.0.1:40001");
    EXPECT_EQ(recorder.take(), start_line() + "No adb server answers on port " +
                                   std::to_string(m_port) +
                                   " after the start (the server ended); its output is in " +
                                   names().server_log + "\n" + no_server_line());
    const std::vector<std::string> start{"-P", std::to_string(m_port), "nodaemon", "server"};
    EXPECT_EQ(m_adb.calls(), (Calls{start, start, start}));
    EXPECT_EQ(log_text(),
              "fake adb server on port " + std::to_string(m_port) + "\nit serves nothing\n");
}

// Without ADB/adb: one line names the missing program in full, one the start, however many
// commands ask; each command that prints says that no server answers; no thread stays.
TEST_F(ServerStartInWorkingDirectory, WithoutAdbOneLineSaysSoAndNoThreadStays) {
    std::filesystem::remove(m_adb.adb_path());
    ProcessRunner runner(30s, [] { return ProcessRunner::Clock::time_point{}; });
    DeviceCommands commands(runner, names(), m_port);
    const std::size_t threads_before = thread_count();
    test_fixtures::DiagnosticRecorder recorder;
    EXPECT_TRUE(commands.get_list_devices_TCP().empty());
    commands.DisAllDevice(10s);
    commands.Connect_Device("127.0.0.1:40001");
    commands.disconnect_all();
    EXPECT_EQ(recorder.take(), start_line() + "Cannot start " +
                                   std::filesystem::absolute(m_adb.adb_path()).string() +
                                   ": No such file or directory\n" + no_server_line() +
                                   no_server_line() + no_server_line());
    EXPECT_TRUE(test_fixtures::wait_until([&] { return thread_count() == threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
}

// A started server that hangs without answering holds each connect only for the start's bound;
// the connect that waited for that start takes it as its own.
TEST_F(ServerStartInWorkingDirectory, AServerThatNeverAnswersHoldsUpNoConnectForLong) {
    setenv("FAKE_ADB_HANG_ON", "nodaemon", 1);
    ProcessRunner runner;
    AdbRequestTimes times;
    times.server_start = 2s;
    DeviceCommands commands(runner, names(), m_port, times);
    test_fixtures::DiagnosticRecorder recorder;
    std::thread first([&] { commands.Connect_Device("127.0.0.1:40001"); });
    std::thread second([&] { commands.Connect_Device("127.0.0.1:40002"); });
    first.join();
    second.join();
    const std::string output = recorder.take();
    unsetenv("FAKE_ADB_HANG_ON");
    EXPECT_NE(output.find("No adb server answers on port " + std::to_string(m_port) +
                          " after the start (within 2000 ms)"),
              std::string::npos)
        << output;
    // Each connect ends with adb's client's error line (no server there: refused, or reset when
    // another test's program took the free port meanwhile).
    const std::size_t first_error = output.find("\nerror: ");
    ASSERT_NE(first_error, std::string::npos) << output;
    EXPECT_NE(output.find("\nerror: ", first_error + 1), std::string::npos) << output;

    // The fake, still hanging, is ended by its PID; the program's own thread reaps it.
    const std::vector<pid_t> pids = m_adb.pids();
    ASSERT_FALSE(pids.empty());
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(test_fixtures::wait_until(
            [&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
    }
}

}  // namespace
