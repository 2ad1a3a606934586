#pragma once

// Windows only: what a crashed program hands its crash writer (crash_report_win.cpp, in the
// program; crash_writer_win.cpp, in the writer). Both sides are the same executable, so the
// writer reads this from the crashed program's memory as it lies there.
#include <windows.h>

// Everything the crash needs, in static storage of the program, made ready at start: the crashed
// thread only fills in the exception and sets an event.
struct CrashHandoff {
    // Deaths that are not structured exceptions: their record and context, made on the spot.
    CONTEXT context;
    EXCEPTION_RECORD record;
    EXCEPTION_POINTERS made;
    // The crash, in the program's memory: `made`'s address, or the filter's own.
    EXCEPTION_POINTERS* pointers;
    DWORD thread_id;
    // The log's path (UTF-16, NUL-terminated) and the program's version (UTF-8).
    wchar_t log_path[32768];
    char version[64];
};
