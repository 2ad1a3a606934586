#include "app/program_directory.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path executable_path(const char* argv0) {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) return fs::path(buffer.substr(0, length));
#else
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (!error) return path;
#endif
    std::error_code ignored;
    return fs::absolute(fs::path(argv0 ? argv0 : ""), ignored);
}

}  // namespace

std::string program_directory(const char* argv0) {
    return executable_path(argv0).parent_path().u8string();
}
