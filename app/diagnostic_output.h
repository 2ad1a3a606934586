#pragma once

#include <functional>
#include <string_view>

// Where the diagnostic lines go besides talvero.log; returns the sink that writes them there. On
// Windows the program is a windowed (GUI-subsystem) program, so no console window opens beside
// it. Its standard output is what the starter gave it: a file or pipe when redirected (bytes as
// on Linux: UTF-8, LF); else, only when `console_asked` (the --console option), the console it
// was started from, attached here and written in UTF-16 without changing the console's code page;
// else none. Either is written from a thread of its own through a bounded queue, so a console
// that stops taking lines (a selection in it) holds no thread. Elsewhere standard output as it
// is. Call at the start of main.
using StandardOutput = std::function<void(std::string_view bytes)>;
[[nodiscard]] StandardOutput prepare_diagnostic_output(bool console_asked);

// Whether the command line asks for the console it was started from: "--console" among the
// arguments.
[[nodiscard]] bool console_asked(int argc, char* argv[]);
