#include "common/work_queue.h"

#include <memory>
#include <utility>

#include "common/guarded.h"

// Held by a thread's work while it may still run: a thread that the starter could not start
// (its work dropped unrun) frees its place, so the next piece of work starts another.
class WorkQueue::ThreadClaim {
  public:
    explicit ThreadClaim(WorkQueue& queue) : m_queue(queue) {}
    ThreadClaim(const ThreadClaim&) = delete;
    ThreadClaim& operator=(const ThreadClaim&) = delete;
    ~ThreadClaim() {
        if (m_ran) return;
        std::lock_guard<std::mutex> lock(m_queue.m_mutex);
        --m_queue.m_threads;
    }

    void run() {
        m_ran = true;
        m_queue.run_waiting();
    }

  private:
    WorkQueue& m_queue;
    bool m_ran = false;
};

WorkQueue::WorkQueue(ThreadStarter start_thread, std::string name, std::size_t most_threads)
    : m_start_thread(std::move(start_thread)),
      m_name(std::move(name)),
      m_most_threads(most_threads < 1 ? 1 : most_threads) {}

void WorkQueue::submit(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.push_back(std::move(work));
        if (m_threads >= m_most_threads) return;
        ++m_threads;
    }
    auto claim = std::make_shared<ThreadClaim>(*this);
    m_start_thread(m_name, [claim] { claim->run(); });
}

void WorkQueue::run_waiting() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_waiting.empty()) {
                --m_threads;
                return;
            }
            work = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Destroyed here, before the next piece: what the work holds goes when it has run.
        run_guarded(
            m_name + " ended", [&work] { std::exchange(work, nullptr)(); }, "unknown exception");
    }
}
