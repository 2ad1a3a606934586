#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// A gate that a long-running part's steps pass through until it is closed for good: once close()
// has returned, no step begins any more, and close() waits (within a limit) for the steps under
// way. One lock guards it; any thread may use it.
class StopGate {
  public:
    // A step's pass: open (true) when the gate was open; the step ends when the pass goes.
    class Pass {
      public:
        explicit Pass(StopGate* gate) : m_gate(gate) {}
        Pass(Pass&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();
        explicit operator bool() const { return m_gate != nullptr; }

      private:
        StopGate* m_gate;
    };

    // A pass for one step; a closed one when the gate is closed.
    [[nodiscard]] Pass enter();

    // Whether the gate is closed.
    bool closed() const;

    // Waits `duration`, or less when the gate closes meanwhile; false when it is closed.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds duration);

    // The same, and also less once `woken` holds, which is looked at again at each wake().
    // `woken` runs under the gate's lock.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds duration,
                                const std::function<bool()>& woken);

    // Has the waits of wait_for look at their `woken` again.
    void wake();

    // Closes the gate, then waits at most `limit` for the steps under way to end.
    void close(std::chrono::milliseconds limit);

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    std::size_t m_steps = 0;
};
