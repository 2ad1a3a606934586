// The real thread starter: workers run detached, and one that throws writes one diagnostic line
// and ends alone.
#include "common/thread_starter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/diagnostic.h"
#include "tests/fixtures/diagnostic_recorder.h"

namespace {

// What was written until `tail` arrived (or all of it after a generous limit); the record starts
// empty again.
std::string lines_until(test_fixtures::DiagnosticRecorder& output, const std::string& tail) {
    static_cast<void>(output.wait_for(tail));  // past the limit, what came is compared as it is
    return output.take();
}

TEST(ThreadStarterTest, AThrowingWorkerWritesOneLineAndTheNextWorkerStillRuns) {
    test_fixtures::DiagnosticRecorder output;
    start_detached_thread("relay worker", [] { throw std::runtime_error("no listener"); });
    EXPECT_EQ(lines_until(output, "\n"), "relay worker ended: no listener\n");

    start_detached_thread("connect", [] { throw 42; });
    EXPECT_EQ(lines_until(output, "\n"), "connect ended: unknown exception\n");

    // The next worker's own line shows that it ran.
    start_detached_thread("notice watcher", [] { diag::write_line("done"); });
    EXPECT_EQ(lines_until(output, "done\n"), "done\n");
}

}  // namespace
