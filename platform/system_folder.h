#pragma once

#include <string>

// Windows only: the full path (UTF-8) of `program` in the system folder (GetSystemDirectoryW,
// usually C:\Windows\system32), so that a program of the same name in the working folder or
// elsewhere on the search path is never run in its place. `program` itself if the folder is
// unknown.
[[nodiscard]] std::string system_program_path(const std::string& program);
