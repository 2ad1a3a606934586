// The executable's path from GetModuleFileNameW (see program_directory.h).
#include <windows.h>

#include <string>

#include "app/program_directory.h"

std::optional<std::filesystem::path> executable_path_from_system() {
    // 32768 wide characters: the longest path the W functions take.
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    return std::filesystem::path(buffer.substr(0, length));
}
