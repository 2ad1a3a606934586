#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The threads that run the attachment keeper's actions side by side, so that a connect to a phone
// that never answers (adb gives up after 10 s) holds up neither another relay nor the reading of
// adb's list. At most one job per key (a relay) is queued or running. Retries, the jobs of relays
// whose earlier attempts failed, run on at most half of the threads: a farm's dead phones never
// take the thread that a relay which just dropped needs.
class KeeperWorkers {
  public:
    // Starts `count` threads (at least two); throws when none can be started.
    explicit KeeperWorkers(std::size_t count);
    // Drops the queued jobs and joins the threads once their running jobs have ended.
    ~KeeperWorkers();
    KeeperWorkers(const KeeperWorkers&) = delete;
    KeeperWorkers& operator=(const KeeperWorkers&) = delete;

    // Queues `job` under `key`, fresh jobs before retries; false, and nothing queued, when a job
    // of `key` is queued or running. A job that throws ends as one diagnostic line.
    [[nodiscard]] bool submit(const std::string& key, bool retry, std::function<void()> job);

    // The keys with a job queued or running.
    [[nodiscard]] std::set<std::string> busy() const;

  private:
    struct Job {
        std::string key;
        std::function<void()> run;
    };

    void work();

    std::size_t m_retry_limit = 0;  // set once the threads are started
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_fresh;
    std::deque<Job> m_retries;
    std::set<std::string> m_busy;
    std::size_t m_retries_running = 0;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};
