#pragma once

#include <functional>
#include <string_view>

// Windows only (windows_console_win.cpp). A writer of the diagnostic output's bytes to `console`, a
// console output handle (HANDLE), as UTF-16 through WriteConsoleW: UTF-8 text shows right whatever
// the console's code page, which stays as the user set it. The handle must stay open while it is in
// use.
[[nodiscard]] std::function<void(std::string_view bytes)> console_sink(void* console);
