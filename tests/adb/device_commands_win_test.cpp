// The device commands with the real Windows runner (Windows only): the adb server's start runs
// ADB\adb.exe relative to the working directory (a fake adb.exe) detached, and taskkill ends
// uniquely named children.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "adb/adb_server_client.h"
#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "platform/system_error_dialogs.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/socket_client.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/windows_fake_adb.h"
#include "tests/fixtures/windows_test_programs.h"

namespace {

using namespace std::chrono_literals;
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

// Why a connection to a port nothing listens on fails, in this system's words.
std::string refused_reason(std::uint16_t port) {
    auto opened = AdbServerConnection::open(port);
    const auto* error = std::get_if<AdbTalkError>(&opened);
    return error != nullptr ? error->text : "(it connected)";
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Nothing on the port: the start runs ADB\adb.exe from the working folder, detached, its output
// and error in the log; the fake gives up (as adb does when it can't serve), and the connect says
// that no server answers.
TEST(WindowsServerStart, RunsAdbExeFromTheProgramFolderWithItsOutputInTheLog) {
    test_fixtures::WindowsFakeAdb adb;
    WorkingDirectory in_folder(adb.folder());
    const std::uint16_t port = test_fixtures::free_loopback_port();
    DeviceCommandNames names = default_device_command_names();
    names.server_log = (adb.folder() / L"adb-server.log").u8string();
    ProcessRunner runner;
    AdbRequestTimes times;
    times.server_start = 60s;  // it ends long before
    DeviceCommands commands(runner, names, port, times);
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device("127.0.0.1:40001");
    const std::string port_text = std::to_string(port);
    EXPECT_EQ(recorder.take(),
              "Starting an adb server: " + (adb.folder() / L"ADB" / L"adb.exe").u8string() +
                  " -P " + port_text + " nodaemon server, its output in " + names.server_log +
                  "\nNo adb server answers on port " + port_text +
                  " after the start (the server ended); its output is in " + names.server_log +
                  "\nerror: no adb server (" + refused_reason(port) + ")\n");
    // It gave up at once each time: started three times in all.
    const std::vector<std::string> start{"-P", port_text, "nodaemon", "server"};
    EXPECT_EQ(adb.calls(), (Calls{start, start, start}));
    EXPECT_EQ(file_text(names.server_log),
              "fake adb server on port " + port_text + "\r\nit serves nothing\r\n");
}

// Without ADB\adb.exe: the runner's one line names it in full with Windows' reason.
TEST(WindowsServerStart, WithoutAdbExeOneLineNamesItInFull) {
    turn_off_system_error_dialogs();
    test_fixtures::WindowsFakeAdb adb;
    std::filesystem::remove(adb.adb_path());
    WorkingDirectory in_folder(adb.folder());
    DeviceCommandNames names = default_device_command_names();
    names.server_log = (adb.folder() / L"adb-server.log").u8string();
    ProcessRunner runner;
    DeviceCommands commands(runner, names, test_fixtures::free_loopback_port());
    test_fixtures::DiagnosticRecorder recorder;
    commands.Connect_Device("127.0.0.1:40001");
    const std::string output = recorder.take();
    const std::string line = "\nCannot start " + adb.adb_path().u8string() + ": ";
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_TRUE(adb.calls().empty());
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
        DeviceCommands commands(runner, names, std::nullopt);  // no adb server is asked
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
