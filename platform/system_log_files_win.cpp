#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/system_log_files.h"
#include "platform/windows_text.h"

namespace {

class WindowsAppendFile : public AppendFile {
  public:
    explicit WindowsAppendFile(HANDLE handle) : m_handle(handle) {}
    ~WindowsAppendFile() override { CloseHandle(m_handle); }
    WindowsAppendFile(const WindowsAppendFile&) = delete;
    WindowsAppendFile& operator=(const WindowsAppendFile&) = delete;

    bool append(std::string_view bytes) override {
        // One WriteFile: with FILE_APPEND_DATA alone the system puts it whole at the end.
        DWORD written = 0;
        return bytes.size() <= MAXDWORD &&
               WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size();
    }

    std::optional<std::uint64_t> size() override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_handle, &size)) return std::nullopt;
        return static_cast<std::uint64_t>(size.QuadPart);
    }

  private:
    HANDLE m_handle;
};

class WindowsLogFiles : public LogFileSystem {
  public:
    std::unique_ptr<AppendFile> open_append(const std::string& path) override {
        const HANDLE handle =
            CreateFileW(to_utf16(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<WindowsAppendFile>(handle);
    }

    std::optional<std::uint64_t> size_of(const std::string& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(to_utf16(path).c_str(), GetFileExInfoStandard, &data)) {
            return std::nullopt;
        }
        return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    bool replace(const std::string& from, const std::string& to) override {
        return MoveFileExW(to_utf16(from).c_str(), to_utf16(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING) != 0;
    }

    bool make_folder(const std::string& path) override {
        const std::filesystem::path folder = std::filesystem::u8path(path);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return std::filesystem::is_directory(folder, error);
    }
};

}  // namespace

std::shared_ptr<LogFileSystem> system_log_files() { return std::make_shared<WindowsLogFiles>(); }
