// The real thread starter: workers run detached, and one that throws writes one diagnostic line
// and ends alone.
#include "app/thread_starter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Sends standard output into a pipe while it lives, so a test can wait for lines written by
// threads it can't join.
class StdoutPipe {
  public:
    StdoutPipe() {
        std::fflush(stdout);
        if (pipe2(m_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        m_saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        dup2(m_ends[1], STDOUT_FILENO);
    }
    ~StdoutPipe() {
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        close(m_ends[0]);
        close(m_ends[1]);
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;

    // What was written until a line ending in `tail` arrived, or all of it after `limit`.
    std::string read_until(const std::string& tail, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        while (text.size() < tail.size() ||
               text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{m_ends[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[256];
            const ssize_t got = read(m_ends[0], buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

  private:
    int m_ends[2] = {-1, -1};
    int m_saved = -1;
};

TEST(ThreadStarterTest, AThrowingWorkerWritesOneLineAndTheNextWorkerStillRuns) {
    StdoutPipe output;
    start_detached_thread("relay worker", [] { throw std::runtime_error("no listener"); });
    EXPECT_EQ(output.read_until("\n", std::chrono::seconds(10)),
              "relay worker ended: no listener\n");

    start_detached_thread("connect", [] { throw 42; });
    EXPECT_EQ(output.read_until("\n", std::chrono::seconds(10)),
              "connect ended: unknown exception\n");

    // The next worker's own line shows that it ran.
    start_detached_thread("notice watcher", [] {
        std::printf("done\n");
        std::fflush(stdout);
    });
    EXPECT_EQ(output.read_until("done\n", std::chrono::seconds(10)), "done\n");
}

}  // namespace
