// At most a fixed number of requests to adb's server at once.
#include "adb/adb_request_slots.h"

AdbRequestSlots::AdbRequestSlots(std::size_t count) : m_count(count < 1 ? 1 : count) {}

void AdbRequestSlots::run(const std::function<void()>& request) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [this] { return m_running < m_count; });
        ++m_running;
    }
    // Freed however the request ends, so that a request that throws holds no slot.
    struct Release {
        AdbRequestSlots& owner;
        ~Release() {
            std::lock_guard<std::mutex> lock(owner.m_mutex);
            --owner.m_running;
            owner.m_freed.notify_one();
        }
    } release{*this};
    request();
}

std::size_t AdbRequestSlots::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

AdbRequestSlots& adb_request_slots() {
    // Never destroyed: detached disconnect threads may use it until the process ends.
    static AdbRequestSlots& instance = *new AdbRequestSlots(kAdbRequestsAtOnce);
    return instance;
}
