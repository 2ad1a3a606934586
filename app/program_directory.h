#pragma once

#include <string>

// The folder that holds this program's executable, as a UTF-8 path without a final separator.
// `argv0` serves only where the system can't name the executable.
std::string program_directory(const char* argv0);
