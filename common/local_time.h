#pragma once

#include <functional>

// A moment as the user's wall clock shows it, to the millisecond; what the log file writes before
// each line. Months and days count from 1.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The clock the log file asks for each call's time (the system's, or a test's fixed one).
using LocalClock = std::function<LocalTime()>;
