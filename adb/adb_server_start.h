#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// Starts of the adb server from many threads, one at a time. A caller that began waiting while
// another start ran, and saw that start (or a later one) finish, takes it as its own: the server
// was started after it asked, so its own start would only repeat it.
class AdbServerStart {
  public:
    // Runs `start` (the whole start: the look for a server, the server's own start and the wait
    // for its answer) unless a start that finished after this call began has done it already;
    // returns once that start or its own has ended. `start` runs under the start lock and must
    // not call back into this object.
    void run(const std::function<void()>& start);

    // Calls of run() waiting for another caller's start now.
    std::size_t waiting() const;

  private:
    std::mutex m_start;            // held while a start runs
    mutable std::mutex m_count;    // guards the two counts below
    std::uint64_t m_finished = 0;  // starts ended so far
    std::size_t m_waiting = 0;
};

// The process's one server start, which every DeviceCommands shares (one adb server per
// machine and port, whichever object asks).
AdbServerStart& adb_server_start();
