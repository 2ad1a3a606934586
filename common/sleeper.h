#pragma once

#include <chrono>
#include <functional>

// How a watcher waits between passes. The real one sleeps and returns true; a test's records the
// wait and returns false when it wants the loop to end.
using Sleeper = std::function<bool(std::chrono::seconds)>;

// Sleeps for real; always returns true.
bool sleep_for_real(std::chrono::seconds duration);
