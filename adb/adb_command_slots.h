#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// At most a fixed number of adb commands at once. adb's server takes its clients through a
// listen backlog of 4; hundreds of clients at once (a farm's connects) overrun it, and a client
// whose version check fails then kills the running server and starts its own, so that the other
// clients race to start servers too and their connects fail without a word. A few commands at a
// time keep the server answering, and two cores start no more processes than that at once anyway.
class AdbCommandSlots {
  public:
    explicit AdbCommandSlots(std::size_t count);

    // Waits until fewer than `count` commands run, then runs `command` as one of them.
    void run(const std::function<void()>& command);

    // Commands running now.
    std::size_t running() const;

  private:
    const std::size_t m_count;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::size_t m_running = 0;
};

// How many adb commands this process runs at once.
constexpr std::size_t kAdbCommandsAtOnce = 8;

// The process's one set of slots, which every DeviceCommands shares.
AdbCommandSlots& adb_command_slots();
