#pragma once

#include "common/local_time.h"

// The system's local time now, to the millisecond (local_time_posix.cpp: clock_gettime and
// localtime_r; local_time_win.cpp: GetLocalTime).
LocalTime local_time_now();
