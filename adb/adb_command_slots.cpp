// At most a fixed number of adb commands at once.
#include "adb/adb_command_slots.h"

AdbCommandSlots::AdbCommandSlots(std::size_t count) : m_count(count < 1 ? 1 : count) {}

void AdbCommandSlots::run(const std::function<void()>& command) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [this] { return m_running < m_count; });
        ++m_running;
    }
    // Freed however the command ends, so that a command that throws holds no slot.
    struct Release {
        AdbCommandSlots& owner;
        ~Release() {
            std::lock_guard<std::mutex> lock(owner.m_mutex);
            --owner.m_running;
            owner.m_freed.notify_one();
        }
    } release{*this};
    command();
}

std::size_t AdbCommandSlots::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

AdbCommandSlots& adb_command_slots() {
    // Never destroyed: detached connect and disconnect threads may use it until the process ends.
    static AdbCommandSlots& instance = *new AdbCommandSlots(kAdbCommandsAtOnce);
    return instance;
}
