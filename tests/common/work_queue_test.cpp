// The work queue: every piece runs once, on few threads at once, in order on one; a failing piece
// or a thread that never started stalls nothing.
#include "common/work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/joined_threads.h"

namespace {

TEST(WorkQueueTest, ABurstRunsEachPieceOnceOnAtMostTheThreadsAllowed) {
    test_fixtures::JoinedThreads threads;
    constexpr int kPieces = 200;
    constexpr int kMostThreads = 4;
    std::mutex mutex;
    std::vector<int> ran;
    int alive = 0;
    int most_alive = 0;
    {
        WorkQueue queue(
            [&](const std::string& name, std::function<void()> work) {
                // The wrapper counts a thread from just before its work until just after it, so
                // most_alive ends as the highest number of threads that were inside their work at
                // one time.
                threads.start(name, [&, work = std::move(work)] {
                    {
                        // This block frees the mutex before work runs. The pieces lock the same
                        // mutex, which is not recursive, so holding it across the call would
                        // deadlock.
                        std::lock_guard<std::mutex> lock(mutex);
                        most_alive = std::max(most_alive, ++alive);
                    }
                    work();
                    std::lock_guard<std::mutex> lock(mutex);
                    --alive;
                });
            },
            "connect", kMostThreads);
        for (int piece = 0; piece < kPieces; ++piece) {
            queue.submit([&, piece] {
                std::lock_guard<std::mutex> lock(mutex);
                ran.push_back(piece);
            });
        }
        // Joining here makes it correct to read ran and most_alive below without the lock.
        threads.join_all();
    }
    // Four threads can finish pieces in any order, so the list is sorted first. A lost piece or
    // one run twice still makes the vectors differ.
    std::sort(ran.begin(), ran.end());
    std::vector<int> each_once(kPieces);
    for (int piece = 0; piece < kPieces; ++piece) each_once[piece] = piece;
    EXPECT_EQ(ran, each_once);
    EXPECT_LE(most_alive, kMostThreads);
    EXPECT_EQ(threads.names().front(), "connect");
}

TEST(WorkQueueTest, AThrowingPieceWritesOneLineAndTheNextStillRunsInOrder) {
    test_fixtures::DiagnosticRecorder output;
    test_fixtures::JoinedThreads threads;
    std::vector<int> ran;
    WorkQueue queue([&](const std::string& name,
                        std::function<void()> work) { threads.start(name, std::move(work)); },
                    "connect", 1);
    // The pieces change ran without a mutex: the limit of one thread keeps them from overlapping.
    queue.submit([&] { ran.push_back(1); });
    queue.submit([] { throw std::runtime_error("adb went away"); });
    queue.submit([] { throw 7; });
    queue.submit([&] { ran.push_back(2); });
    threads.join_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));  // one thread: in the order they came
    EXPECT_EQ(output.text(), "connect ended: adb went away\nconnect ended: unknown exception\n");
}

TEST(WorkQueueTest, AThreadThatNeverStartedLeavesItsWorkToTheNext) {
    test_fixtures::JoinedThreads threads;
    bool refuse = true;
    std::vector<int> ran;
    WorkQueue queue(
        [&](const std::string& name, std::function<void()> work) {
            // Returning drops the work unrun, so piece 1 has to stay queued. The second submit,
            // with refuse off, must ask for a thread again, and that one runs 1 and then 2.
            if (refuse) return;  // as the real starter does when no thread can be made
            threads.start(name, std::move(work));
        },
        "connect", 1);
    queue.submit([&] { ran.push_back(1); });
    refuse = false;
    queue.submit([&] { ran.push_back(2); });
    threads.join_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
