#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// At most a fixed number of requests to adb's server at once. Each request holds descriptors in
// the server while it waits for its answer, and Debian's adb 29 server aborts once one of its
// descriptors passes 1023 ("bit out of range 0 - FD_SETSIZE on fd_set": it uses select()), which
// drops every phone.
class AdbRequestSlots {
  public:
    explicit AdbRequestSlots(std::size_t count);

    // Waits until fewer than `count` requests run, then runs `request` as one of them.
    void run(const std::function<void()>& request);

    // Requests running now.
    std::size_t running() const;

  private:
    const std::size_t m_count;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::size_t m_running = 0;
};

// How many requests this process sends adb's server at once, and so how many LOAD TOKEN connects
// run side by side. Measured with Debian's adb 29: a connect under way holds four of the server's
// descriptors, an attached phone one.
// 64 connects (256) beside 400 attached phones (400), the keeper's sixteen actions (64) and the
// server's own dozen keep it near 730, under the 1024 at which it aborts, with a press or a close
// under way; a close's disconnects hold one each. A connect to a phone that never answers holds
// its slot for adb's 10 s, so the more slots, the fewer live phones wait behind dead ones.
inline constexpr std::size_t kAdbRequestsAtOnce = 64;

// The process's one set of slots, which every DeviceCommands shares.
AdbRequestSlots& adb_request_slots();
