// The detached start on Windows (under Wine in the build): the child's output and error land in
// its log, truncated first; it inherits no other handle of this process; one the loader fails
// gives the process runner's line once its end is seen.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/detached_process.h"
#include "platform/process_runner.h"
#include "platform/system_error_dialogs.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/wait_until.h"
#include "tests/fixtures/windows_handle_probe.h"
#include "tests/fixtures/windows_test_programs.h"

namespace {

using test_fixtures::test_program_path;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process's exit code once it has ended, waited for at most a minute.
std::optional<std::uint32_t> end_of(const DetachedProcess& process) {
    std::optional<std::uint32_t> code;
    // A wait that ran out leaves `code` empty, which says so.
    static_cast<void>(
        test_fixtures::wait_until([&] { return (code = process.exit_code()).has_value(); }));
    return code;
}

TEST(DetachedProcess, WritesItsOutputToTheLogTruncatedFirst) {
    test_fixtures::TemporaryFolder folder;
    const std::filesystem::path log = folder.path() / L"adb-server.log";
    std::ofstream(log) << "an earlier start's output, longer than this one's\n";
    const std::vector<std::string> argv{test_program_path(L"print_argv.exe").u8string(), "-P",
                                        "5037", "nodaemon server", "Grüße"};
    auto started = start_detached_process(argv, log.u8string());
    ASSERT_TRUE(std::holds_alternative<DetachedProcess>(started)) << std::get<std::string>(started);
    EXPECT_EQ(end_of(std::get<DetachedProcess>(started)), std::optional<std::uint32_t>(0));
    EXPECT_EQ(test_fixtures::parse_printed_argv(file_text(log)), std::optional(argv));
}

// An inheritable handle of this process is not given to the detached child: it inherits only
// the null device and its log. The probe first proves it sees a handle that is inherited.
TEST(DetachedProcess, InheritsNoOtherHandle) {
    test_fixtures::TemporaryFolder folder;
    const std::filesystem::path marker = folder.path() / L"marker.txt";
    std::ofstream(marker) << "marker";
    const auto file = test_fixtures::inheritable_file(marker, GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(file);
    const auto value = reinterpret_cast<std::uintptr_t>(file.get());
    const auto control = test_fixtures::probe_inheriting_everything(value);
    ASSERT_TRUE(control.has_value());
    ASSERT_NE(control->find("marker.txt"), std::string::npos) << *control;

    const std::filesystem::path log = folder.path() / L"adb-server.log";
    auto started = start_detached_process(
        {test_program_path(L"handle_probe.exe").u8string(), std::to_string(value)}, log.u8string());
    ASSERT_TRUE(std::holds_alternative<DetachedProcess>(started)) << std::get<std::string>(started);
    EXPECT_EQ(end_of(std::get<DetachedProcess>(started)), std::optional<std::uint32_t>(0));
    EXPECT_EQ(file_text(log), "");
}

TEST(DetachedProcess, AMissingProgramGivesWindowsReason) {
    test_fixtures::TemporaryFolder folder;
    const auto started = start_detached_process({(folder.path() / L"ADB\\adb.exe").u8string()},
                                                (folder.path() / L"adb-server.log").u8string());
    ASSERT_TRUE(std::holds_alternative<std::string>(started));
    EXPECT_FALSE(std::get<std::string>(started).empty());
}

// adb.exe copied without its DLLs: the start succeeds, the loader ends it, and the runner's line
// names its status code once running() has seen the end.
TEST(ProcessRunnerDetached, AnAdbTheLoaderFailsGivesTheRunnersLine) {
    turn_off_system_error_dialogs();  // as the program does first; the child inherits it
    test_fixtures::TemporaryFolder folder;
    const std::filesystem::path adb = folder.path() / L"ADB" / L"adb.exe";
    std::filesystem::create_directories(adb.parent_path());
    std::filesystem::copy_file(test_program_path(L"needs_absent_library.exe"), adb);
    ProcessRunner runner;
    test_fixtures::DiagnosticRecorder recorder;
    const auto child = runner.start_detached({adb.u8string(), "-P", "5037", "nodaemon", "server"},
                                             (folder.path() / L"adb-server.log").u8string());
    ASSERT_TRUE(child);
    EXPECT_TRUE(test_fixtures::wait_until([&] { return !child->running(); }));
    EXPECT_EQ(recorder.take(), adb.u8string() +
                                   " ended with 0xC0000135: a DLL it needs was not found "
                                   "(AdbWinApi.dll and AdbWinUsbApi.dll belong beside adb.exe)\n");
}

}  // namespace
