/*
 * Counts the steps under way and keeps a closed flag, both under one mutex. A single condition
 * variable serves the timed waits and close(), so each notification wakes all waiters and each
 * rechecks its own condition.
 */
#include "common/stop_gate.h"

StopGate::Pass::~Pass() {
    if (m_gate == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m_gate->m_mutex);
        --m_gate->m_steps;
    }
    m_gate->m_changed.notify_all();
}

StopGate::Pass StopGate::enter() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return Pass(nullptr);
    ++m_steps;
    return Pass(this);
}

bool StopGate::closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

bool StopGate::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The inner wait returns whether the gate is closed, so a full wait with the gate open gives
    // true.
    return !m_changed.wait_for(lock, duration, [this] { return m_closed; });
}

bool StopGate::wait_for(std::chrono::milliseconds duration, const std::function<bool()>& woken) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, duration, [&] { return m_closed || woken(); });
    return !m_closed;
}

void StopGate::wake() {
    { std::lock_guard<std::mutex> lock(m_mutex); }  // a waiter is either waiting or not yet looking
    m_changed.notify_all();
}

void StopGate::close(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
    // A caller that still holds a pass here waits out the whole limit, as its own step keeps the
    // count above zero.
    m_changed.wait_for(lock, limit, [this] { return m_steps == 0; });
}
