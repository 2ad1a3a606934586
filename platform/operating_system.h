#pragma once

#include <string>

// The running system's name, version and machine for the log, as "Linux 6.1.0-18-amd64 x86_64"
// (operating_system_posix.cpp, from uname) or "Windows 10.0.19045" (operating_system_win.cpp,
// from RtlGetVersion, which no compatibility setting bends).
std::string operating_system_name();
