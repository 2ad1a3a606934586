#pragma once

// Test helper: runs the GUI thread's event loop until a condition holds, with a time limit.

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace test_app {

// Whether `condition` held within `limit`; queued calls are delivered between looks.
template <typename Condition>
[[nodiscard]] bool process_events_until(
    Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_app
