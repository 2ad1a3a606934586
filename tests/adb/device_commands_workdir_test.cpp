// Device commands with the real runner and the fake adb as ADB/adb in the working directory.
// The working directory is process-wide, so these tests have an executable of their own, and
// only the fixture below changes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_adb_calls.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/wait_until.h"

namespace {

// Threads of this process, as the kernel lists them.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Forwards to the real runner, whose clock of start-failure lines stands still. Disconnects of
// one device wait at the gate while it is closed, and are counted once they have ended.
class GatedRunner : public CommandRunner {
  public:
    std::string run(const std::vector<std::string>& argv, OutputMode mode) override {
        const bool one_disconnect = argv.size() == 3 && argv[1] == "disconnect";
        if (one_disconnect) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_open.wait(lock, [this] { return !m_closed; });
        }
        std::string output = m_runner.run(argv, mode);
        if (one_disconnect) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_disconnects_ended;
        }
        return output;
    }
    void close_gate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void open_gate() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = false;
        }
        m_open.notify_all();
    }
    int disconnects_ended() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_disconnects_ended;
    }

  private:
    ProcessRunner m_runner{std::chrono::seconds(30),
                           [] { return ProcessRunner::Clock::time_point{}; }};
    std::mutex m_mutex;
    std::condition_variable m_open;
    bool m_closed = false;
    int m_disconnects_ended = 0;
};

class DeviceCommandsInWorkingDirectory : public testing::Test {
  protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_adb.folder());
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    std::vector<std::vector<std::string>> disconnect_calls() const {
        std::vector<std::vector<std::string>> result;
        for (auto& call : m_adb.calls()) {
            if (call.size() == 2 && call[0] == "disconnect") result.push_back(call);
        }
        return result;
    }

    test_fixtures::FakeAdb m_adb;
    std::filesystem::path m_previous;
};

struct SerialCase {
    const char* name;
    std::string serial;
};

// Failure output names the case.
void PrintTo(const SerialCase& c, std::ostream* out) { *out << c.name; }

class SerialsArriveWhole : public DeviceCommandsInWorkingDirectory,
                           public testing::WithParamInterface<SerialCase> {};

TEST_P(SerialsArriveWhole, InConnectAndDisconnectWithTheRepliesInTheDiagnosticOutput) {
    const std::string& serial = GetParam().serial;
    ProcessRunner runner;
    DeviceCommands commands(runner);
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device(serial);
    commands.Disconnect_Device(serial);
    EXPECT_EQ(recorder.take(), "connected to " + serial + "\ndisconnected " + serial + "\n");
    EXPECT_EQ(m_adb.calls(), (std::vector<std::vector<std::string>>{
                                 {"start-server"}, {"connect", serial}, {"disconnect", serial}}));
    EXPECT_FALSE(std::filesystem::exists("ran"));
}

const SerialCase kSerials[] = {
    {"RelayAddress", "192.168.1.20:40001"},
    {"Blank", "with blank"},
    {"Quotes", "\"double\" 'single'"},
    {"Semicolon", "a;touch ran"},
    {"Ampersand", "a&touch ran"},
    {"Pipe", "a|touch ran"},
    {"CommandSubstitution", "$(touch ran)"},
    {"Backticks", "`touch ran`"},
    {"LineBreak", "line\nbreak"},
    {"Empty", ""},
    {"LooksLikeAnOption", "-s"},
    {"TabAndBackslash", "tab\tand\\backslash"},
};

INSTANTIATE_TEST_SUITE_P(Serials, SerialsArriveWhole, testing::ValuesIn(kSerials),
                         test_fixtures::NameOfCase());

TEST_F(DeviceCommandsInWorkingDirectory, DisconnectAllRunsAdbDisconnectAndDropsItsReply) {
    ProcessRunner runner;
    DeviceCommands commands(runner);
    test_fixtures::DiagnosticRecorder recorder;
    commands.disconnect_all();
    EXPECT_EQ(recorder.take(), "");
    EXPECT_EQ(m_adb.calls(), (std::vector<std::vector<std::string>>{{"disconnect"}}));
}

// The listing's cases are the parser's (adb_listing_test); here adb's listing comes from a real
// program's output.
TEST_F(DeviceCommandsInWorkingDirectory, ListsTheSerialsOfAdbsListing) {
    m_adb.set_listing("List of devices attached\n127.0.0.1:40001\tdevice\n\n");
    ProcessRunner runner;
    DeviceCommands commands(runner);
    test_fixtures::DiagnosticRecorder recorder;
    EXPECT_EQ(commands.get_list_devices_TCP(), (std::vector<std::string>{"127.0.0.1:40001"}));
    EXPECT_EQ(m_adb.calls(), (std::vector<std::vector<std::string>>{{"devices"}}));
}

TEST_F(DeviceCommandsInWorkingDirectory, DisAllDeviceDisconnectsEveryListedNetworkDevice) {
    m_adb.set_listing(
        "List of devices attached\n127.0.0.1:40001\tdevice\n127.0.0.1:40003\tdevice\n\n");
    static GatedRunner runner;  // used by the detached threads until they end
    DeviceCommands commands(runner);
    test_fixtures::DiagnosticRecorder recorder;
    commands.DisAllDevice();
    // The working directory and environment change only once both commands have ended.
    const bool both_ended =
        test_fixtures::wait_until([&] { return runner.disconnects_ended() == 2; });
    ASSERT_TRUE(both_ended);
    std::vector<std::vector<std::string>> calls = disconnect_calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"disconnect", "127.0.0.1:40001"},
                                                            {"disconnect", "127.0.0.1:40003"}}));
}

// Nothing but one line naming the missing program in full.
TEST_F(DeviceCommandsInWorkingDirectory, WithoutAdbOneLineSaysSoAndNoThreadStarts) {
    m_adb.set_listing("List of devices attached\n127.0.0.1:40001\tdevice\n\n");
    std::filesystem::remove(m_adb.adb_path());
    static GatedRunner runner;  // a started thread would stay at the closed gate, countable
    runner.close_gate();
    DeviceCommands commands(runner);
    const std::size_t threads_before = thread_count();
    test_fixtures::DiagnosticRecorder recorder;
    EXPECT_TRUE(commands.get_list_devices_TCP().empty());
    commands.DisAllDevice();
    commands.Connect_Device("127.0.0.1:40001");
    commands.disconnect_all();
    EXPECT_EQ(recorder.take(), "Cannot start " +
                                   std::filesystem::absolute(m_adb.adb_path()).string() +
                                   ": No such file or directory\n");
    EXPECT_EQ(thread_count(), threads_before);
    runner.open_gate();
}

// A hung `adb start-server` holds the server-start lock only until its time limit: the
// connects behind it still run, once that start has been ended (one that waited for it takes it
// as its own).
TEST_F(DeviceCommandsInWorkingDirectory, AHungServerStartHoldsUpNoConnectForLong) {
    setenv("FAKE_ADB_HANG_ON", "start-server", 1);
    ProcessRunner runner(std::chrono::milliseconds(2000));
    DeviceCommands commands(runner);
    test_fixtures::DiagnosticRecorder recorder;
    std::thread first([&] { commands.Connect_Device("127.0.0.1:40001"); });
    std::thread second([&] { commands.Connect_Device("127.0.0.1:40002"); });
    first.join();
    second.join();
    const std::string output = recorder.take();
    unsetenv("FAKE_ADB_HANG_ON");
    EXPECT_NE(output.find("connected to 127.0.0.1:40001\n"), std::string::npos) << output;
    EXPECT_NE(output.find("connected to 127.0.0.1:40002\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Command ended after its time limit of 2000 ms: ADB/adb start-server"),
              std::string::npos)
        << output;
}

}  // namespace
