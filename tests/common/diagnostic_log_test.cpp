#include "common/diagnostic_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/log_file.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/memory_log_files.h"
#include "tests/fixtures/named_cases.h"

namespace {

using test_fixtures::MemoryLogFiles;

const LocalTime kNow{2026, 3, 4, 5, 6, 7, 89};
const std::string kStamped = "2026-03-04 05:06:07.089 hello\n";
const std::string kProgramFolder = "program";
const std::string kStateFolder = "state";

LocalTime fixed_clock() { return kNow; }

std::string log_in(const std::string& folder) {
    return (std::filesystem::u8path(folder) / kLogFileName).u8string();
}

// One case of the log file, built by name: both folders writable unless the case says otherwise,
// then the folder of the file "hello" lands in (none unless the case says), the file's size with
// the line, filled up before, and whether it became talvero.log.1 after the line.
struct LogCase : test_fixtures::NamedCase<LogCase> {
    using NamedCase::NamedCase;
    LogCase& program_folder_unwritable() { return set(&LogCase::program_folder_writable, false); }
    LogCase& state_folder_unwritable() { return set(&LogCase::state_folder_writable, false); }
    LogCase& size_with_the_line(std::uint64_t size) { return set(&LogCase::size_after_line, size); }
    LogCase& kept_in_folder(std::string folder) {
        return set(&LogCase::kept_in, std::move(folder));
    }
    LogCase& switched_after() { return set(&LogCase::switched, true); }

    bool program_folder_writable = true;
    bool state_folder_writable = true;
    std::uint64_t size_after_line = 0;
    std::string kept_in;  // empty: none
    bool switched = false;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class DiagnosticLog : public testing::TestWithParam<LogCase> {};

// One line written: standard output gets it as ever, the log file gets it with its time, in the
// first folder that can be written, switched for a new file once it has passed the limit.
TEST_P(DiagnosticLog, KeepsEachLineWithItsTimeInTheFirstWritableFolder) {
    const LogCase& c = GetParam();
    std::set<std::string> writable;
    if (c.program_folder_writable) writable.insert(kProgramFolder);
    if (c.state_folder_writable) writable.insert(kStateFolder);
    auto files = std::make_shared<MemoryLogFiles>(writable);
    const std::string filler =
        c.kept_in.empty() ? "" : std::string(c.size_after_line - kStamped.size(), 'x');
    if (!c.kept_in.empty()) {
        files->put(log_in(c.kept_in), filler);
        files->put(log_in(c.kept_in) + ".1", "older\n");
    }

    test_fixtures::DiagnosticRecorder sink_kept_for_the_next_test;
    std::string standard_output;
    const std::string path =
        keep_diagnostic_log({kProgramFolder, kStateFolder}, files, fixed_clock,
                            [&](std::string_view bytes) { standard_output.append(bytes); });
    diag::write_line("hello");

    if (c.kept_in.empty()) {
        EXPECT_EQ(path, "");
        EXPECT_EQ(standard_output,
                  "talvero.log can't be opened in program or in state: diagnostic lines go to "
                  "standard output only\nhello\n");
        EXPECT_EQ(files->content(log_in(kProgramFolder)), std::nullopt);
        EXPECT_EQ(files->content(log_in(kStateFolder)), std::nullopt);
        return;
    }
    EXPECT_EQ(standard_output, "hello\n");
    EXPECT_EQ(path, log_in(c.kept_in));
    const std::string other = c.kept_in == kProgramFolder ? kStateFolder : kProgramFolder;
    EXPECT_EQ(files->content(log_in(other)), std::nullopt);
    if (c.switched) {
        EXPECT_EQ(files->content(path + ".1"), filler + kStamped);
        EXPECT_EQ(files->content(path), "") << "a new file starts";
    } else {
        EXPECT_EQ(files->content(path), filler + kStamped);
        EXPECT_EQ(files->content(path + ".1"), "older\n");
    }
}

const LogCase kCases[] = {
    LogCase("ALineLandsWholeWithItsTime")
        .size_with_the_line(kStamped.size())
        .kept_in_folder(kProgramFolder),
    LogCase("JustBelowTheLimitStays")
        .size_with_the_line(kLogFileLimit - 1)
        .kept_in_folder(kProgramFolder),
    LogCase("AtTheLimitStays").size_with_the_line(kLogFileLimit).kept_in_folder(kProgramFolder),
    LogCase("AboveTheLimitSwitches")
        .size_with_the_line(kLogFileLimit + 1)
        .kept_in_folder(kProgramFolder)
        .switched_after(),
    LogCase("AnUnwritableProgramFolderFallsBack")
        .program_folder_unwritable()
        .size_with_the_line(kStamped.size())
        .kept_in_folder(kStateFolder),
    LogCase("NeitherWritableSaysSoOnceAndRunsOn")
        .program_folder_unwritable()
        .state_folder_unwritable(),
};

INSTANTIATE_TEST_SUITE_P(Files, DiagnosticLog, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

struct Written {
    int at_second;    // on the clock that holds lines back
    const char* key;  // empty: a plain line
    const char* line;
};

struct HeldCase {
    const char* name;
    std::vector<Written> calls;
    std::vector<std::string> kept;  // the log file's lines, without their time
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HeldLines : public testing::TestWithParam<HeldCase> {};

// Keyed lines: the log file keeps one a minute per key, with the count of those held back, while
// standard output gets every line as it comes.
TEST_P(HeldLines, TheFileKeepsOneAMinutePerKeyAndStandardOutputEveryLine) {
    const HeldCase& c = GetParam();
    auto files = std::make_shared<MemoryLogFiles>(std::set<std::string>{kProgramFolder});
    ThrottledLines::Clock::time_point now{};
    test_fixtures::DiagnosticRecorder sink_kept_for_the_next_test;
    std::string standard_output;
    keep_diagnostic_log(
        {kProgramFolder}, files, fixed_clock,
        [&](std::string_view bytes) { standard_output.append(bytes); }, [&] { return now; });

    std::string every_line;
    for (const Written& call : c.calls) {
        now = ThrottledLines::Clock::time_point{} + std::chrono::seconds(call.at_second);
        if (*call.key == '\0') {
            diag::write_line(call.line);
        } else {
            diag::write_keyed_line(call.key, call.line);
        }
        every_line += std::string(call.line) + "\n";
    }

    EXPECT_EQ(standard_output, every_line);
    std::string kept;
    for (const std::string& line : c.kept) kept += time_stamp(kNow) + " " + line + "\n";
    EXPECT_EQ(files->content(log_in(kProgramFolder)), kept);
}

const HeldCase kHeldCases[] = {
    {"ABurstKeepsItsFirstLine",
     {{0, "r1 new", "new 1"},
      {1, "r1 new", "new 2"},
      {2, "r1 new", "new 3"},
      {59, "r1 new", "new 4"}},
     {"new 1"}},
    {"TheKeysNextLineAfterTheMinuteCountsTheHeldOnes",
     {{0, "r1 new", "new 1"},
      {30, "r1 new", "new 2"},
      {31, "r1 new", "new 3"},
      {60, "r1 new", "new 4"}},
     {"new 1", "new 4 (and 2 more like it)"}},
    {"AfterTheMinuteAnyCallBringsTheLatestHeldLineWithItsCount",
     {{0, "r1 new", "new 1"}, {10, "r1 new", "new 2"}, {20, "r1 new", "new 3"}, {61, "", "plain"}},
     {"new 1", "plain", "new 3 (and 1 more like it)"}},
    {"KeysAreHeldApart",
     {{0, "r1 new", "new 1"},
      {0, "r1 error", "error 1"},
      {0, "r2 new", "new 1"},
      {1, "r1 new", "new 2"},
      {1, "r1 error", "error 2"}},
     {"new 1", "error 1", "new 1"}},
    {"PlainLinesAreNeverHeld",
     {{0, "", "plain"}, {0, "", "plain"}, {0, "r1 new", "new 1"}, {1, "", "plain"}},
     {"plain", "plain", "new 1", "plain"}},
};

INSTANTIATE_TEST_SUITE_P(Keys, HeldLines, testing::ValuesIn(kHeldCases),
                         test_fixtures::NameOfCase());

// Another program's output passed through: each of its lines gets the time, a last one without
// a line break gets one, and the whole call is one append, so nothing lands in between.
TEST(LogFile, EachLineOfACallGetsTheTimeInOneAppend) {
    auto files = std::make_shared<MemoryLogFiles>(std::set<std::string>{kProgramFolder});
    auto log = LogFile::open(files, log_in(kProgramFolder), fixed_clock);
    ASSERT_NE(log, nullptr);
    log->write("connected to a\r\n\nconnected to b");
    EXPECT_EQ(files->content(log_in(kProgramFolder)),
              "2026-03-04 05:06:07.089 connected to a\r\n"
              "2026-03-04 05:06:07.089\n"
              "2026-03-04 05:06:07.089 connected to b\n");
    EXPECT_EQ(files->appends(), 1);
}

// Two instances share the file: the second to see it full finds that the first has switched
// already, so it opens the new file instead of renaming that one over the older lines.
TEST(LogFile, AnInstanceFollowsTheSwitchOfAnother) {
    auto files = std::make_shared<MemoryLogFiles>(std::set<std::string>{kProgramFolder});
    const std::string path = log_in(kProgramFolder);
    const std::uint64_t limit = 3 * kStamped.size();
    auto first = LogFile::open(files, path, fixed_clock, limit);
    auto second = LogFile::open(files, path, fixed_clock, limit);
    for (int i = 0; i < 4; ++i) first->write("hello\n");  // the fourth passes the limit
    ASSERT_EQ(files->content(path), "");

    second->write("hello\n");  // lands in the file it holds, now the ".1" one, then follows
    second->write("hello\n");
    std::string five;
    for (int i = 0; i < 5; ++i) five += kStamped;
    EXPECT_EQ(files->content(path + ".1"), five);
    EXPECT_EQ(files->content(path), kStamped);
}

}  // namespace
