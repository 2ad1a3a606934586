#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// At most a fixed number of adb commands at once. Each command is a client of adb's one server.
// With a farm's connects all at once (up to 146 clients for 400 phones), Debian's adb 29 server
// aborted at 250-300 phones ("bit out of range 0 - FD_SETSIZE on fd_set": one of its descriptors
// passed 1023, which a soft open-file limit above 1024 allows): every phone dropped, and the
// clients then under way each started a server of their own, all but one in vain ("could not
// install *smartsocket* listener"). A few commands at a time keep the server near one descriptor
// per phone.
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

// How many adb commands this process runs at once: 16 and 32 attached 400 phones equally fast,
// and faster than 8 (docs/performance.md); the fewer, the fewer descriptors in adb's server.
constexpr std::size_t kAdbCommandsAtOnce = 16;

// The process's one set of slots, which every DeviceCommands shares.
AdbCommandSlots& adb_command_slots();
