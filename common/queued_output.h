#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "common/thread_starter.h"

// Output that may block (a console in which the user selects text stops every write until the
// selection ends; a pipe nobody reads) written from a thread of its own, so that no writer ever
// waits for it, through a bounded queue: what it can't hold is dropped and counted.
class QueuedOutput {
  public:
    using Sink = std::function<void(std::string_view bytes)>;

    // `sink` is called on a thread started through `start`, one call at a time, in the order of
    // the writes. At most `capacity` writes wait for it; a write beyond them is dropped and
    // counted, and once there is room again one line saying how many were dropped goes before
    // the next one kept.
    QueuedOutput(Sink sink, std::size_t capacity,
                 const ThreadStarter& start = start_detached_thread);
    // Asks the thread to end after what is queued; waits for that at most about a second (the
    // sink may be blocked for good: the thread then ends whenever it returns).
    ~QueuedOutput();
    QueuedOutput(const QueuedOutput&) = delete;
    QueuedOutput& operator=(const QueuedOutput&) = delete;

    // Queues `bytes`, or drops them when the queue is full; never waits for the sink.
    void write(std::string_view bytes);

    // The writes dropped so far, in all.
    std::size_t dropped() const;

    struct State;

  private:
    std::shared_ptr<State> m_state;
};
