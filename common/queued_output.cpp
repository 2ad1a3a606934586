#include "common/queued_output.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

struct QueuedOutput::State {
    Sink sink;
    std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    std::size_t dropped_since_last_kept = 0;
    std::size_t dropped_in_all = 0;
    bool stopping = false;
    bool finished = false;
};

namespace {

std::string dropped_line(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " line was" : " lines were") +
           " not written here: this output did not take them in time (talvero.log has them)\n";
}

// The thread's work: takes each queued write in turn and hands it to the sink outside the lock.
void drain(const std::shared_ptr<QueuedOutput::State>& state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty()) break;  // stopping, and all written
        std::string bytes = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        try {
            state->sink(bytes);
        } catch (...) {
            // A sink that fails loses its line; the queue goes on (the log file has it).
        }
        lock.lock();
    }
    state->finished = true;
    state->changed.notify_all();
}

}  // namespace

QueuedOutput::QueuedOutput(Sink sink, std::size_t capacity, const ThreadStarter& start)
    : m_state(std::make_shared<State>()) {
    m_state->sink = std::move(sink);
    m_state->capacity = capacity == 0 ? 1 : capacity;
    std::shared_ptr<State> state = m_state;
    start("console output", [state] { drain(state); });
}

QueuedOutput::~QueuedOutput() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
    m_state->changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_state->finished; });
}

void QueuedOutput::write(std::string_view bytes) {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->queue.size() >= m_state->capacity) {
        ++m_state->dropped_since_last_kept;
        ++m_state->dropped_in_all;
        return;
    }
    // The count goes before the first write kept after a drop; it may take one place more.
    if (m_state->dropped_since_last_kept > 0) {
        m_state->queue.push_back(dropped_line(m_state->dropped_since_last_kept));
        m_state->dropped_since_last_kept = 0;
    }
    m_state->queue.emplace_back(bytes);
    m_state->changed.notify_all();
}

std::size_t QueuedOutput::dropped() const {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->dropped_in_all;
}
