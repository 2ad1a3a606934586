// How the Windows process runner reads how a child ended (Windows only, under Wine in the
// build): a child the loader fails for a missing DLL, or one that crashes, gives one line naming
// it and what its status code means; an ordinary exit code gives none; a grandchild left holding
// the output costs the wait but no core.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/process_runner.h"
#include "platform/system_error_dialogs.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/windows_test_programs.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::test_program_path;

struct EndingCase {
    const char* name;
    const wchar_t* program;  // a test child, copied to the case's place
    const wchar_t* copy_as;  // relative to a temporary folder
    const char* argument;
    const char* line_end;  // after "<full path> ended with "; null: no line
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ProcessExit : public testing::TestWithParam<EndingCase> {
  protected:
    // As the program does first in main; the children inherit it.
    void SetUp() override { turn_off_system_error_dialogs(); }
};

// One line at the first end, none for a second within the minute; the run returns without
// reaching the time limit (a loader dialog would hold it there).
TEST_P(ProcessExit, GivesOneLineForAWindowsStatusCode) {
    const EndingCase& c = GetParam();
    test_fixtures::TemporaryFolder folder;
    const std::filesystem::path program = folder.path() / c.copy_as;
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(test_program_path(c.program), program);
    ProcessRunner::Clock::time_point now{};
    ProcessRunner runner(60s, [&] { return now; });
    test_fixtures::DiagnosticRecorder recorder;

    runner.run({program.u8string(), c.argument}, OutputMode::Discard);
    const std::string expected =
        c.line_end ? program.u8string() + " ended with " + c.line_end + "\n" : "";
    EXPECT_EQ(recorder.take(), expected);
    now += 30s;
    runner.run({program.u8string(), c.argument}, OutputMode::Discard);
    EXPECT_EQ(recorder.take(), "") << "within the minute";
}

const EndingCase kEndingCases[] = {
    {"MissingDllOfAdb", L"needs_absent_library.exe", L"ADB\\adb.exe", "devices",
     "0xC0000135: a DLL it needs was not found "
     "(AdbWinApi.dll and AdbWinUsbApi.dll belong beside adb.exe)"},
    {"MissingDllOfAnother", L"needs_absent_library.exe", L"tools\\helper.exe", "x",
     "0xC0000135: a DLL it needs was not found"},
    {"NullPointerWrite", L"ending_child.exe", L"ADB\\adb.exe", "null-write",
     "0xC0000005: it crashed (access violation)"},
    {"DllInitialisationStatus", L"ending_child.exe", L"ADB\\adb.exe", "0xC0000142",
     "0xC0000142: it could not start (DLL initialisation failed): Windows is short of desktop "
     "heap, too many programs or windows are open, or Windows is shutting down"},
    {"OrdinaryFailure", L"ending_child.exe", L"ADB\\adb.exe", "1", nullptr},
    {"Success", L"ending_child.exe", L"ADB\\adb.exe", "0", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Endings, ProcessExit, testing::ValuesIn(kEndingCases),
                         test_fixtures::NameOfCase());

// The mode for a missing DLL is added to those already set; the one that would also silence
// Windows Error Reporting on a crash is not. (Windows passes them on to the children, Wine does
// not: only a real Windows run shows that part.)
TEST(ProcessExitErrorMode, AddsTheModeWithoutDllDialogsToThoseSet) {
    SetErrorMode(SEM_NOOPENFILEERRORBOX);
    turn_off_system_error_dialogs();
    const UINT wanted = SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS;
    EXPECT_EQ(GetErrorMode() & wanted, wanted);
    EXPECT_EQ(GetErrorMode() & SEM_NOGPFAULTERRORBOX, 0u);
}

// This process's processor time (user and kernel) so far.
std::chrono::milliseconds processor_time() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
    const auto ticks = [](const FILETIME& time) {
        return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    };
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);  // 100 ns ticks
}

// The child ends at once, its grandchild keeps the output open: the runner waits until the time
// limit, keeps what came, and spends a small part of the wait on the processor (a loop that
// looked again at once would spend a core).
TEST(ProcessExitGrandchild, LeftHoldingTheOutputIsWaitedForWithoutSpinning) {
    ProcessRunner runner(2s);
    test_fixtures::DiagnosticRecorder recorder;
    const auto before = processor_time();
    const std::string output = runner.run(
        {test_program_path(L"ending_child.exe").u8string(), "leave-writer"}, OutputMode::Capture);
    const auto spent = processor_time() - before;

    const std::string prefix = "grandchild ";
    ASSERT_EQ(output.compare(0, prefix.size(), prefix), 0) << output;
    const DWORD grandchild = std::stoul(output.substr(prefix.size()));
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild)) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    EXPECT_TRUE(recorder.has("Command ended after its time limit of 2000 ms")) << recorder.text();
    // Seen under Wine: about 10 ms; 380 ms when the loop looked again at once (most of the
    // spinning is then spent in Wine's server, not in this process).
    EXPECT_LT(spent, 150ms) << "of a 2000 ms wait";
}

}  // namespace
