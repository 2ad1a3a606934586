// The Windows process runner against real child programs (Windows only).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/windows_handle_probe.h"
#include "tests/fixtures/windows_test_programs.h"

namespace {

using test_fixtures::parse_printed_argv;
using test_fixtures::test_program_path;

std::string print_argv_path() { return test_program_path(L"print_argv.exe").u8string(); }

struct RoundTripCase {
    const char* name;
    std::vector<std::string> arguments;
};

// Failure output names the case.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class ProcessRunnerArguments : public testing::TestWithParam<RoundTripCase> {};

// The child sees exactly the words it was given, however they have to be quoted.
TEST_P(ProcessRunnerArguments, ReachTheChildUnchanged) {
    std::vector<std::string> argv{print_argv_path()};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ProcessRunner runner;
    const auto printed = parse_printed_argv(runner.run(argv, OutputMode::Capture));
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(*printed, argv);
}

const RoundTripCase kRoundTripCases[] = {
    {"Plain", {"devices"}},
    {"Blank", {"a b"}},
    {"Tab", {"a\tb"}},
    {"LineBreak", {"a\nb"}},
    {"Empty", {""}},
    {"EmptyBetweenOthers", {"x", "", "y"}},
    {"Quotes", {"say \"hi\"", "\""}},
    {"BackslashBeforeQuote", {"a\\\"b", "a\\\\\"b"}},
    {"BackslashesAtTheEnd", {"dir\\", "a dir\\", "two\\\\", "two blank\\\\"}},
    {"BackslashesElsewhere", {"C:\\x\\y", "\\\\server\\share"}},
    {"EnvironmentReference", {"%PATH%", "%"}},
    {"ShellCharacters", {"&|<>^", "a&b", "(x)", "!y!"}},
    {"NonAscii", {"Grüße", "Привет мир", "☃"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessRunnerArguments, testing::ValuesIn(kRoundTripCases),
                         test_fixtures::NameOfCase());

// A program path with blanks and non-ASCII letters starts that program, unsplit.
TEST(ProcessRunner, StartsAProgramWhosePathHasBlanksAndNonAsciiLetters) {
    test_fixtures::TemporaryFolder folder;
    const std::filesystem::path program = folder.path() / L"dir with blank ü" / L"print argv.exe";
    std::filesystem::create_directory(program.parent_path());
    std::filesystem::copy_file(test_program_path(L"print_argv.exe"), program);
    ProcessRunner runner;
    const auto printed =
        parse_printed_argv(runner.run({program.u8string(), "x y"}, OutputMode::Capture));
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(*printed, (std::vector<std::string>{program.u8string(), "x y"}));
}

struct ModeCase {
    const char* name;
    OutputMode mode;
    bool returned;    // the output comes back from run
    bool diagnostic;  // the output goes to the diagnostic output
};

// Failure output names the case.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ProcessRunnerModes : public testing::TestWithParam<ModeCase> {};

TEST_P(ProcessRunnerModes, HandleStandardOutputByMode) {
    const ModeCase& c = GetParam();
    const std::string path = print_argv_path();
    const std::string expected = std::to_string(path.size()) + ':' + path + "\n3:a\"b\n";
    ProcessRunner runner;
    test_fixtures::DiagnosticRecorder recorder;
    const std::string returned = runner.run({path, "a\"b"}, c.mode);
    EXPECT_EQ(recorder.take(), c.diagnostic ? expected : "");
    EXPECT_EQ(returned, c.returned ? expected : "");
}

const ModeCase kModeCases[] = {
    {"Capture", OutputMode::Capture, true, false},
    {"PassThrough", OutputMode::PassThrough, false, true},
    {"Discard", OutputMode::Discard, false, false},
};

INSTANTIATE_TEST_SUITE_P(Modes, ProcessRunnerModes, testing::ValuesIn(kModeCases),
                         test_fixtures::NameOfCase());

// A program that can't start yields empty output, whether named by path or searched for.
TEST(ProcessRunner, MissingProgramYieldsNothing) {
    test_fixtures::TemporaryFolder folder;
    ProcessRunner runner;
    EXPECT_EQ(runner.run({(folder.path() / L"missing.exe").u8string()}, OutputMode::Capture), "");
    EXPECT_EQ(runner.run({"talvero-no-such-program-4c1e"}, OutputMode::Capture), "");
}

// An inheritable handle of this process is not given to a child: the child inherits only its
// own pipe and standard handles. The probe first proves it sees a handle that is inherited.
TEST(ProcessRunner, ChildInheritsNoOtherHandle) {
    test_fixtures::TemporaryFolder folder;
    const std::filesystem::path marker = folder.path() / L"marker.txt";
    std::ofstream(marker) << "marker";
    const auto file = test_fixtures::inheritable_file(marker, GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(file);
    const auto value = reinterpret_cast<std::uintptr_t>(file.get());

    const auto control = test_fixtures::probe_inheriting_everything(value);
    ASSERT_TRUE(control.has_value());
    ASSERT_NE(control->find("marker.txt"), std::string::npos) << *control;

    ProcessRunner runner;
    EXPECT_EQ(runner.run({test_program_path(L"handle_probe.exe").u8string(), std::to_string(value)},
                         OutputMode::Capture),
              "");
}

}  // namespace
