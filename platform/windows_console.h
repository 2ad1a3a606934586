#pragma once

#include "common/diagnostic.h"

// Windows only (windows_console_win.cpp). A diagnostic sink writing to `console`, a console output
// handle (HANDLE), as UTF-16 through WriteConsoleW: UTF-8 text shows right whatever the console's
// code page, which stays as the user set it. The handle must stay open while the sink is in use.
diag::Sink console_sink(void* console);
