/*
 * Fills all fields from one GetLocalTime reading, so they belong to the same instant.
 */
#include <windows.h>

#include "platform/local_time.h"

LocalTime local_time_now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear,   now.wMonth,  now.wDay,         now.wHour,
            now.wMinute, now.wSecond, now.wMilliseconds};
}
