// Output written from a thread of its own: a sink that blocks (a console with a selection in it)
// holds no writer, the log file still gets every line, and what could not wait is counted.
#include "common/queued_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/diagnostic.h"
#include "common/diagnostic_log.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/joined_threads.h"
#include "tests/fixtures/memory_log_files.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;

// A sink that holds every call until the test opens it, as a console with a selection holds
// WriteConsoleW; it records what it was given.
class BlockingSink {
  public:
    void write(std::string_view bytes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        m_written.emplace_back(bytes);
    }
    void open() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int entered() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }
    std::vector<std::string> written() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_entered = 0;
    std::vector<std::string> m_written;
};

// Opens the sink when the test ends, also early, so that the output's thread can end.
struct OpenAtEnd {
    BlockingSink& sink;
    ~OpenAtEnd() { sink.open(); }
};

// Runs `writes` on another thread; whether it returned within a limit far beyond a few
// milliseconds (a writer that waited for the sink would never return while it is shut).
template <typename Writes>
bool returns_while_the_sink_is_shut(Writes writes) {
    auto done = std::async(std::launch::async, writes);
    return done.wait_for(60s) == std::future_status::ready;
}

TEST(QueuedOutput, AWriterNeverWaitsForABlockedSinkAndTheDroppedAreCounted) {
    BlockingSink sink;
    test_fixtures::JoinedThreads threads;
    OpenAtEnd opener{sink};
    constexpr std::size_t kCapacity = 8;
    auto output = std::make_unique<QueuedOutput>(
        [&sink](std::string_view bytes) { sink.write(bytes); }, kCapacity,
        [&threads](const std::string& name, std::function<void()> work) {
            threads.start(name, std::move(work));
        });

    output->write("first\n");
    ASSERT_TRUE(test_fixtures::wait_until([&] { return sink.entered() == 1; }));
    // The sink holds "first": eight more wait, five are dropped.
    ASSERT_TRUE(returns_while_the_sink_is_shut([&] {
        for (int i = 0; i < 13; ++i) output->write("line " + std::to_string(i) + "\n");
    }));
    EXPECT_EQ(output->dropped(), 5u);
    EXPECT_EQ(sink.entered(), 1) << "the sink is still shut";

    sink.open();
    // The queue empties; the next write is kept, with the count before it.
    ASSERT_TRUE(test_fixtures::wait_until([&] { return sink.written().size() == 9; }));
    output->write("after\n");
    ASSERT_TRUE(test_fixtures::wait_until([&] { return sink.written().size() == 11; }))
        << testing::PrintToString(sink.written());
    std::vector<std::string> expected{"first\n"};
    for (int i = 0; i < 8; ++i) expected.push_back("line " + std::to_string(i) + "\n");
    expected.push_back(
        "5 lines were not written here: this output did not take them in time (talvero.log has "
        "them)\n");
    expected.push_back("after\n");
    EXPECT_EQ(sink.written(), expected);

    output.reset();  // its thread ends once all is written
    threads.join_all();
}

// The program's arrangement: talvero.log first, the console through the queue. With the console
// blocked, every line still reaches the file and every writer goes on.
TEST(QueuedOutput, TheLogFileGetsEveryLineWhileTheConsoleIsBlocked) {
    BlockingSink sink;
    test_fixtures::JoinedThreads threads;
    OpenAtEnd opener{sink};
    QueuedOutput console([&sink](std::string_view bytes) { sink.write(bytes); }, 4,
                         [&threads](const std::string& name, std::function<void()> work) {
                             threads.start(name, std::move(work));
                         });
    auto files = std::make_shared<test_fixtures::MemoryLogFiles>(std::set<std::string>{"program"});
    test_fixtures::DiagnosticRecorder sink_kept_for_the_next_test;
    const std::string path = keep_diagnostic_log(
        {"program"}, files, [] { return LocalTime{2026, 1, 2, 3, 4, 5, 6}; },
        [&console](std::string_view bytes) { console.write(bytes); });
    ASSERT_FALSE(path.empty());

    diag::write_line("one");
    ASSERT_TRUE(test_fixtures::wait_until([&] { return sink.entered() == 1; }));
    ASSERT_TRUE(returns_while_the_sink_is_shut([] {
        for (int i = 0; i < 200; ++i) diag::write_line("line " + std::to_string(i));
    }));

    const std::string kept = files->content(path).value_or("");
    EXPECT_NE(kept.find(" one\n"), std::string::npos);
    for (int i = 0; i < 200; ++i) {
        EXPECT_NE(kept.find(" line " + std::to_string(i) + "\n"), std::string::npos) << i;
    }
    EXPECT_EQ(console.dropped(), 196u);
    sink.open();
}

}  // namespace
