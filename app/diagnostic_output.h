#pragma once

#include <functional>
#include <string_view>

// Where the diagnostic lines go; returns the sink that writes them to standard output. On
// Windows the program is a windowed (GUI-subsystem) program, so no console window opens beside
// it; its standard output is what the starter gave it: a file or pipe when redirected (bytes as
// on Linux: UTF-8, LF), else the console it was started from, if any (attached here), written
// in UTF-16 without changing the console's code page. Elsewhere nothing changes. Call at the
// start of main.
using StandardOutput = std::function<void(std::string_view bytes)>;
StandardOutput prepare_diagnostic_output();
