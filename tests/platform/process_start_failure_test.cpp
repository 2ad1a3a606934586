// A program that can't be started (POSIX, and Windows under Wine): one line with its full path
// and the system's reason, then none for the same program within the minute, whether it was to
// run or to be started detached (as adb's server is).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/process_runner.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using namespace std::chrono_literals;

struct StartFailureCase {
    const char* name;
    bool file_there;  // a text file in the program's place, else nothing
    bool relative;    // named relative to the working folder, as the program names adb
    bool detached;    // the first start is a detached one
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class ProcessStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(ProcessStartFailure, GivesOneLineAMinuteWithThePathAndTheReason) {
    test_fixtures::TemporaryFolder temporary;
    const std::filesystem::path adb = temporary.path() / "ADB" / "adb";
    if (GetParam().file_there) {
        std::filesystem::create_directory(adb.parent_path());
        std::ofstream(adb) << "not a program\n";
    }
    // A relative one names a folder that is nowhere under the working folder.
    const std::filesystem::path relative =
        std::filesystem::path("talvero-no-such-folder") / "ADB" / "adb";
    const std::string program = GetParam().relative ? relative.u8string() : adb.u8string();
    const std::string named =
        std::filesystem::absolute(std::filesystem::u8path(program)).u8string();
    ProcessRunner::Clock::time_point now{};
    ProcessRunner runner(30s, [&] { return now; });
    test_fixtures::DiagnosticRecorder recorder;

    if (GetParam().detached) {
        const std::string log = (temporary.path() / "adb-server.log").u8string();
        EXPECT_EQ(runner.start_detached({program, "-P", "5037", "nodaemon", "server"}, log),
                  nullptr);
    } else {
        EXPECT_EQ(runner.run({program, "version"}, OutputMode::Capture), "");
    }
    const std::string line = recorder.take();
    const std::string start = "Cannot start " + named + ": ";
    ASSERT_EQ(line.compare(0, start.size(), start), 0) << line;
    ASSERT_GT(line.size(), start.size() + 1) << "the system's reason: " << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;

    now += 59s;
    runner.run({program, "connect", "127.0.0.1:1"}, OutputMode::PassThrough);
    runner.run({program, "devices"}, OutputMode::Discard);
    EXPECT_EQ(recorder.take(), "") << "within the minute";

    now += 1s;
    runner.run({program, "devices"}, OutputMode::Capture);
    EXPECT_EQ(recorder.take(), line.substr(0, line.size() - 1) + " (and 2 more like it)\n");
}

const StartFailureCase kCases[] = {
    {"Missing", false, false, false},
    {"NotAProgram", true, false, false},
    {"RelativePathNamedInFull", false, true, false},
    {"MissingStartedDetached", false, false, true},
    {"RelativePathStartedDetached", false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, ProcessStartFailure, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

}  // namespace
