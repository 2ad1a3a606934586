#include "common/diagnostic.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/diagnostic_writers.h"

namespace {

// Writes 200 lines of 100 bytes from each of 8 threads, then "raw" without a line break.
void write_from_many_threads() {
    for (auto& thread : test_fixtures::start_diagnostic_writers(8, 200)) thread.join();
    diag::write_raw("raw");
}

void expect_whole_lines(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line) && line != "raw") {
        ASSERT_EQ(line.size(), 100u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
        ++count;
    }
    EXPECT_EQ(count, 8 * 200);
    EXPECT_EQ(line, "raw");
    EXPECT_EQ(output.back(), 'w') << "raw bytes get no line break";
}

// The program's own path: the bytes reach the process's standard output. This is the one test
// that reads the real stream (gtest's capture of the descriptor); every other test records
// through the sink.
TEST(Diagnostic, LinesFromManyThreadsReachStandardOutputWhole) {
    testing::internal::CaptureStdout();
    write_from_many_threads();
    diag::write_line("");
    diag::write_line("last");
    const std::string output = testing::internal::GetCapturedStdout();
    expect_whole_lines(output.substr(0, output.size() - 6));
    EXPECT_EQ(output.substr(output.size() - 6), "\nlast\n");
}

TEST(Diagnostic, ASinkGetsTheSameBytesAndStandardOutputNone) {
    testing::internal::CaptureStdout();
    std::string recorded;
    {
        test_fixtures::DiagnosticRecorder recorder;
        write_from_many_threads();
        recorded = recorder.text();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expect_whole_lines(recorded);
}

TEST(Diagnostic, SettingASinkReturnsTheOneItReplaces) {
    std::string first;
    std::string second;
    diag::Sink standard =
        diag::set_sink([&](std::string_view bytes, std::string_view) { first.append(bytes); });
    diag::write_line("one");
    diag::Sink replaced =
        diag::set_sink([&](std::string_view bytes, std::string_view) { second.append(bytes); });
    diag::write_raw("two");
    replaced("three", {});
    diag::set_sink(standard);

    EXPECT_EQ(first, "one\nthree");
    EXPECT_EQ(second, "two");
}

TEST(Diagnostic, AnEmptySinkMeansStandardOutput) {
    diag::Sink standard = diag::set_sink([](std::string_view, std::string_view) {});
    diag::set_sink(nullptr);
    testing::internal::CaptureStdout();
    diag::write_line("back on standard output");
    diag::write_keyed_line("key", "keyed too");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "back on standard output\nkeyed too\n");
    diag::set_sink(standard);
}

// The key travels beside the line to the sink (talvero.log's side holds lines back by it); every
// other call comes without one.
TEST(Diagnostic, AKeyedLineReachesTheSinkWithItsKey) {
    std::vector<std::pair<std::string, std::string>> calls;
    diag::Sink standard = diag::set_sink(
        [&](std::string_view bytes, std::string_view key) { calls.emplace_back(bytes, key); });
    diag::write_keyed_line("10.0.0.5:40001 new connection", "New connection from x");
    diag::write_line("plain");
    diag::write_raw("raw");
    diag::set_sink(standard);

    using Call = std::pair<std::string, std::string>;
    EXPECT_EQ(calls,
              (std::vector<Call>{{"New connection from x\n", "10.0.0.5:40001 new connection"},
                                 {"plain\n", ""},
                                 {"raw", ""}}));
}

}  // namespace
