#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The folder that holds this program's executable, as a UTF-8 path without a final separator.
// `argv0` serves only where the system can't name the executable.
[[nodiscard]] std::string program_directory(const char* argv0);

// The running executable's full path as the system names it; nothing when it can't.
// program_directory_posix.cpp reads /proc/self/exe, program_directory_win.cpp asks
// GetModuleFileNameW.
[[nodiscard]] std::optional<std::filesystem::path> executable_path_from_system();
