/*
 * Drives ThrottledLines objects with made-up time points, so no test has to sleep, and compares
 * the exact text that reaches the diagnostic output. Each test builds one object with a 60 s
 * window and passes it the same start point plus some seconds, through write and flush. output_of
 * records a single step, so an expectation sees just the text of that step.
 */
#include "common/throttled_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/diagnostic_recorder.h"

namespace {

using namespace std::chrono_literals;
using Clock = ThrottledLines::Clock;

// What `step` writes to the diagnostic output.
template <typename Step>
std::string output_of(Step step) {
    test_fixtures::DiagnosticRecorder recorder;
    step();
    return recorder.text();
}

TEST(ThrottledLines, AFloodOfOneKeyGivesOneLinePerWindowWithItsCount) {
    ThrottledLines lines(60s);
    const Clock::time_point start{};
    EXPECT_EQ(output_of([&] { lines.write("a", "a 1", start); }), "a 1\n");
    EXPECT_EQ(output_of([&] {
                  for (int i = 2; i <= 40; ++i)
                      lines.write("a", "a " + std::to_string(i), start + 1s);
                  lines.flush(start + 59s);
              }),
              "")
        << "held back within the window";
    // At exactly 60 s the window is over. Events 2 to 40 were held back, which makes 39; event 41
    // is the line itself and is not counted.
    EXPECT_EQ(output_of([&] { lines.write("a", "a 41", start + 60s); }),
              "a 41 (and 39 more like it)\n");
}

TEST(ThrottledLines, FlushWritesWhatWasHeldBackOnceTheWindowHasPassed) {
    ThrottledLines lines(60s);
    const Clock::time_point start{};
    output_of([&] {
        lines.write("a", "a 1", start);
        lines.write("a", "a 2", start + 10s);
        lines.write("a", "a 3", start + 20s);
    });
    // Two events were held back: the latest gives the text and the count covers the other, hence
    // 1.
    EXPECT_EQ(output_of([&] { lines.flush(start + 60s); }), "a 3 (and 1 more like it)\n");
    EXPECT_EQ(output_of([&] { lines.flush(start + 200s); }), "") << "nothing left to tell";
    // A quiet key is forgotten: its next event is written at once, as a first one.
    EXPECT_EQ(output_of([&] { lines.write("a", "a 4", start + 201s); }), "a 4\n");
}

TEST(ThrottledLines, KeysAreCountedApart) {
    ThrottledLines lines(60s);
    const Clock::time_point start{};
    EXPECT_EQ(output_of([&] {
                  lines.write("a", "a 1", start);
                  lines.write("b", "b 1", start);
                  lines.write("a", "a 2", start + 1s);
              }),
              "a 1\nb 1\n");
    // A single held-back event is written without a count, and b held nothing back.
    EXPECT_EQ(output_of([&] { lines.flush(start + 61s); }), "a 2\n");
}

}  // namespace
