#include "keeper/keeper_workers.h"

#include <algorithm>
#include <utility>

#include "common/guarded.h"

KeeperWorkers::KeeperWorkers(std::size_t count) {
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(count, 2); ++i)
            m_threads.emplace_back([this] { work(); });
    } catch (...) {
        // Fewer threads than asked still work; none do not.
        if (m_threads.empty()) throw;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retry_limit = std::max<std::size_t>(m_threads.size() / 2, 1);
}

KeeperWorkers::~KeeperWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        m_fresh.clear();
        m_retries.clear();
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

bool KeeperWorkers::submit(const std::string& key, bool retry, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ending || !m_busy.insert(key).second) return false;
        (retry ? m_retries : m_fresh).push_back({key, std::move(job)});
    }
    m_changed.notify_all();
    return true;
}

std::set<std::string> KeeperWorkers::busy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busy;
}

void KeeperWorkers::work() {
    for (;;) {
        Job job;
        bool retry = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] {
                return m_ending || !m_fresh.empty() ||
                       (!m_retries.empty() && m_retries_running < m_retry_limit);
            });
            if (m_ending) return;
            retry = m_fresh.empty();
            std::deque<Job>& queue = retry ? m_retries : m_fresh;
            job = std::move(queue.front());
            queue.pop_front();
            if (retry) ++m_retries_running;
        }
        run_guarded("Attachment keeper: an action failed", job.run);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy.erase(job.key);
            if (retry) --m_retries_running;
        }
        m_changed.notify_all();
    }
}
