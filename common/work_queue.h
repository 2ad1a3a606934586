#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/thread_starter.h"

// Runs work, taken in the order it came, on at most a fixed number of threads of a thread starter
// at once; a thread starts when work comes and fewer run, takes piece after piece and ends when
// none is left. A burst of hundreds costs a few thread starts, not one each. The queue must
// outlive its threads.
class WorkQueue {
  public:
    // `name` names the threads (ThreadStarter) and the line of a piece of work that throws:
    // "<name> ended: <reason>"; the thread then goes on with the next piece.
    WorkQueue(ThreadStarter start_thread, std::string name, std::size_t most_threads);
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues `work` and returns at once; a new thread starts when fewer than the most run.
    void submit(std::function<void()> work);

  private:
    class ThreadClaim;
    void run_waiting();

    ThreadStarter m_start_thread;
    std::string m_name;
    std::size_t m_most_threads;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_waiting;
    std::size_t m_threads = 0;  // started and not yet ended (or never run)
};
