#include "service/system_proxy_keeper.h"

#include <utility>

struct SystemProxyKeeper::State {
    SystemProxyLookup lookup;
    Times times;
    Clock clock;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool answered = false;
    ProxyMemory memory;
    // Looks asked for (network changes, look_again) and looks finished since.
    unsigned long asked = 0;
    unsigned long finished = 0;
    bool stopping = false;
    bool ended = false;
};

namespace {

// The thread's work: one look after another, each outside the lock, until asked to stop.
void keep_looking(const std::shared_ptr<SystemProxyKeeper::State>& state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    bool automatic = false;  // the first look: the manual settings, at once
    while (!state->stopping) {
        const unsigned long answering = state->asked;
        lock.unlock();
        SystemProxyAnswer answer;
        try {
            answer = state->lookup(automatic);
        } catch (...) {
            answer = {};  // out of memory in a look: direct until the next one
        }
        lock.lock();
        state->memory = after_proxy_look(state->memory, answer, state->clock());
        state->answered = true;
        // Only a look with automatic configuration answers a request to look again: the first,
        // manual one may have begun after it.
        if (automatic) state->finished = answering;
        state->changed.notify_all();
        if (automatic ||
            !automatic_configuration_due(state->memory.detection_failed_at, state->clock(),
                                         state->times.detection_pause)) {
            state->changed.wait_for(lock, state->times.refresh,
                                    [&] { return state->stopping || state->asked != answering; });
        }
        automatic = state->asked != answering ||
                    automatic_configuration_due(state->memory.detection_failed_at, state->clock(),
                                                state->times.detection_pause);
    }
    state->ended = true;
    state->changed.notify_all();
}

}  // namespace

SystemProxyKeeper::SystemProxyKeeper(SystemProxyLookup lookup, Times times,
                                     const ThreadStarter& start, Clock clock)
    : m_state(std::make_shared<State>()) {
    m_state->lookup = std::move(lookup);
    m_state->times = times;
    m_state->clock = std::move(clock);
    std::shared_ptr<State> state = m_state;
    start("proxy lookup", [state] { keep_looking(state); });
}

SystemProxyKeeper::~SystemProxyKeeper() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
    m_state->changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_state->ended; });
}

std::optional<std::string> SystemProxyKeeper::current(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait_for(lock, limit, [&] { return m_state->answered; });
    return m_state->memory.proxy;
}

std::optional<std::string> SystemProxyKeeper::for_request(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait_for(lock, limit, [&] { return m_state->answered; });
    if (m_state->memory.look_at_next_request) {
        // One look answers every request asked for before it began: a farm's press of many
        // tokens asks for at most one more.
        m_state->memory.look_at_next_request = false;
        ++m_state->asked;
        m_state->changed.notify_all();
    }
    return m_state->memory.proxy;
}

void SystemProxyKeeper::network_changed() {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->asked;
    m_state->memory = after_network_change(m_state->memory);
    m_state->changed.notify_all();
}

bool SystemProxyKeeper::look_again(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const unsigned long wanted = ++m_state->asked;
    m_state->memory.detection_failed_at.reset();
    m_state->changed.notify_all();
    return m_state->changed.wait_for(lock, limit, [&] { return m_state->finished >= wanted; });
}
