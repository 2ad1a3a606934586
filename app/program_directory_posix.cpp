// The executable's path from /proc/self/exe (see program_directory.h).
#include <system_error>

#include "app/program_directory.h"

std::optional<std::filesystem::path> executable_path_from_system() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}
