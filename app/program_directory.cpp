// The program folder; how the system names the executable is in program_directory_posix.cpp and
// program_directory_win.cpp.
#include "app/program_directory.h"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;

std::string program_directory(const char* argv0) {
    fs::path executable;
    if (auto named = executable_path_from_system()) {
        executable = std::move(*named);
    } else {
        std::error_code ignored;
        executable = fs::absolute(fs::path(argv0 ? argv0 : ""), ignored);
    }
    return executable.parent_path().u8string();
}
