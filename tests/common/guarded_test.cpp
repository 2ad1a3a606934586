/*
 * Passes work that returns, throws a standard exception or throws something else to run_guarded,
 * and checks both the returned flag and the diagnostic text recorded meanwhile.
 */
#include "common/guarded.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"

namespace {

struct GuardCase {
    const char* name;
    std::function<void()> work;
    // Follows the colon when the thrown value is no std::exception; if empty, the colon goes too,
    // so `throw 42` gives just "Work failed\n".
    const char* unknown;
    bool returned;
    // The whole recorded text with its line break; empty means that nothing may be written.
    std::string line;
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class RunGuarded : public testing::TestWithParam<GuardCase> {};

TEST_P(RunGuarded, WritesOneLineForWhatTheWorkThrows) {
    // Must stand before the call, since it records only what is written while it exists.
    test_fixtures::DiagnosticRecorder recorder;
    const bool returned = run_guarded("Work failed", GetParam().work, GetParam().unknown);
    EXPECT_EQ(returned, GetParam().returned);
    EXPECT_EQ(recorder.take(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunGuarded,
    testing::Values(GuardCase{"Returns", [] {}, "unknown error", true, ""},
                    GuardCase{"StandardException", [] { throw std::runtime_error("no listener"); },
                              "unknown error", false, "Work failed: no listener\n"},
                    GuardCase{"OtherThrow", [] { throw 42; }, "unknown exception", false,
                              "Work failed: unknown exception\n"},
                    GuardCase{"OtherThrowWithoutWords", [] { throw 42; }, "", false,
                              "Work failed\n"}),
    test_fixtures::NameOfCase());

// Omits the third argument, so the words come from run_guarded's default.
TEST(RunGuardedDefault, CallsAnOtherThrowAnUnknownError) {
    test_fixtures::DiagnosticRecorder recorder;
    EXPECT_FALSE(run_guarded("Work failed", [] { throw 'x'; }));
    EXPECT_EQ(recorder.take(), "Work failed: unknown error\n");
}

}  // namespace
