// The device commands with the real Windows runner (Windows only): ADB\adb.exe relative to the
// working directory (a fake adb.exe) and taskkill ending uniquely named children.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/windows_fake_adb.h"
#include "tests/fixtures/windows_test_programs.h"

namespace {

using test_fixtures::StartedChild;
using test_fixtures::test_program_path;
using Calls = std::vector<std::vector<std::string>>;

// Runs the test in `folder` as the working directory and goes back afterwards (a folder in use
// can't be removed).
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& folder)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path m_previous;
};

struct AdbCase {
    const char* name;
    std::function<void(DeviceCommands&)> command;
    Calls calls;             // what adb.exe was run with
    std::string diagnostic;  // what reached the diagnostic output
};

// Failure output names the case.
void PrintTo(const AdbCase& c, std::ostream* out) { *out << c.name; }

class WindowsAdbCommands : public testing::TestWithParam<AdbCase> {};

TEST_P(WindowsAdbCommands, RunAdbFromTheProgramFolder) {
    const AdbCase& c = GetParam();
    test_fixtures::WindowsFakeAdb adb;
    WorkingDirectory in_folder(adb.folder());
    ProcessRunner runner;
    DeviceCommands commands(runner);
    test_fixtures::DiagnosticRecorder recorder;
    c.command(commands);
    EXPECT_EQ(recorder.take(), c.diagnostic);
    EXPECT_EQ(adb.calls(), c.calls);
}

const AdbCase kAdbCases[] = {
    {"Connect",
     [](DeviceCommands& commands) { commands.Connect_Device("127.0.0.1:40001"); },
     {{"start-server"}, {"connect", "127.0.0.1:40001"}},
     "connected to 127.0.0.1:40001\r\n"},
    {"Disconnect",
     [](DeviceCommands& commands) { commands.Disconnect_Device("127.0.0.1:40001"); },
     {{"disconnect", "127.0.0.1:40001"}},
     "disconnected 127.0.0.1:40001\r\n"},
    {"DisconnectAll",
     [](DeviceCommands& commands) { commands.disconnect_all(); },
     {{"disconnect"}},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowsAdbCommands, testing::ValuesIn(kAdbCases),
                         test_fixtures::NameOfCase());

// adb.exe's listing, with its CR LF line ends, gives the online network serials.
TEST(WindowsDeviceCommands, ListsNetworkDevicesFromAdbsListing) {
    test_fixtures::WindowsFakeAdb adb;
    adb.set_listing(
        "List of devices attached\r\n"
        "127.0.0.1:40001\tdevice\r\n"
        "127.0.0.1:40002\toffline\r\n"
        "emulator-5554\tdevice\r\n"
        "192.168.0.7:5555\tdevice\r\n"
        "\r\n");
    WorkingDirectory in_folder(adb.folder());
    ProcessRunner runner;
    DeviceCommands commands(runner);
    EXPECT_EQ(commands.get_list_devices_TCP(),
              (std::vector<std::string>{"127.0.0.1:40001", "192.168.0.7:5555"}));
    EXPECT_EQ(adb.calls(), (Calls{{"devices"}}));
}

// A copy of idle_child.exe in `folder` under a name no other process has.
std::filesystem::path unique_idle_program(const std::filesystem::path& folder) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path program =
        folder / ("talvero-idle-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(counter++) + ".exe");
    std::filesystem::copy_file(test_program_path(L"idle_child.exe"), program);
    return program;
}

struct EndCase {
    const char* name;
    std::function<void(DeviceCommands&)> command;
    bool adb;  // the command ends the adb image (else the program's)
};

// Failure output names the case.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class WindowsEndByImageName : public testing::TestWithParam<EndCase> {};

// The command ends the processes of exactly its image name: not one whose name only starts so.
// (Under Wine a child ended by taskkill /F reports exit code 0, so the code isn't looked at.)
TEST_P(WindowsEndByImageName, EndsEveryProcessOfThatNameOnly) {
    test_fixtures::TemporaryFolder folder;
    const std::filesystem::path target = unique_idle_program(folder.path());
    const std::filesystem::path longer_name =
        folder.path() / (target.stem().wstring() + L"-other.exe");
    std::filesystem::copy_file(test_program_path(L"idle_child.exe"), longer_name);
    {
        StartedChild first(L"\"" + target.wstring() + L"\" 60");
        StartedChild second(L"\"" + target.wstring() + L"\" 60");
        StartedChild bystander(L"\"" + longer_name.wstring() + L"\" 60");
        DeviceCommandNames names = default_device_command_names();
        (GetParam().adb ? names.adb_image : names.program_image) = target.filename().u8string();
        ProcessRunner runner;
        DeviceCommands commands(runner, names);
        GetParam().command(commands);
        EXPECT_TRUE(first.wait_for_exit(30000));
        EXPECT_TRUE(second.wait_for_exit(30000));
        EXPECT_FALSE(bystander.wait_for_exit(0));
    }  // ends the bystander by its handle before the folder goes
}

const EndCase kEndCases[] = {
    {"EndAdb", [](DeviceCommands& commands) { commands.end_adb(); }, true},
    {"EndProgram", [](DeviceCommands& commands) { commands.end_program(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowsEndByImageName, testing::ValuesIn(kEndCases),
                         test_fixtures::NameOfCase());

}  // namespace
