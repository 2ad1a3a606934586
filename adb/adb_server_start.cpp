// One adb server start at a time, shared by the callers that waited for it.
#include "adb/adb_server_start.h"

void AdbServerStart::run(const std::function<void()>& start) {
    std::uint64_t finished_before = 0;
    {
        std::lock_guard<std::mutex> count(m_count);
        finished_before = m_finished;
        ++m_waiting;
    }
    std::lock_guard<std::mutex> lock(m_start);
    {
        std::lock_guard<std::mutex> count(m_count);
        --m_waiting;
        if (m_finished != finished_before) return;
    }
    // Counted as finished however it ends: a start that failed or timed out has still done what
    // a repeat would do now, and the connect behind it reports what adb says.
    struct CountFinished {
        AdbServerStart& owner;
        ~CountFinished() {
            std::lock_guard<std::mutex> count(owner.m_count);
            ++owner.m_finished;
        }
    } count_finished{*this};
    start();
}

std::size_t AdbServerStart::waiting() const {
    std::lock_guard<std::mutex> count(m_count);
    return m_waiting;
}

AdbServerStart& adb_server_start() {
    // Never destroyed: detached connect threads may use it until the process ends.
    static AdbServerStart& instance = *new AdbServerStart;
    return instance;
}
