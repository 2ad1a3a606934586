#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/system_log_files.h"
#include "platform/windows_text.h"

namespace {

// The longest one append waits for another instance's append to the same file.
constexpr DWORD kAppendTurnLimitMs = 1000;

// A mutex named after the file (its path, in lower case, hashed: a name holds no backslash), so
// that every instance of the program appending to it takes turns.
[[nodiscard]] HANDLE open_append_turns(const std::wstring& path) {
    std::wstring lower = path;
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    const std::wstring name =
        L"Local\\TALVERO-log-" + std::to_wstring(std::hash<std::wstring>{}(lower));
    return CreateMutexW(nullptr, FALSE, name.c_str());
}

class WindowsAppendFile : public AppendFile {
  public:
    WindowsAppendFile(HANDLE handle, HANDLE turns) : m_handle(handle), m_turns(turns) {}
    ~WindowsAppendFile() override {
        CloseHandle(m_handle);
        if (m_turns != nullptr) CloseHandle(m_turns);
    }
    WindowsAppendFile(const WindowsAppendFile&) = delete;
    WindowsAppendFile& operator=(const WindowsAppendFile&) = delete;

    bool append(std::string_view bytes) override {
        // One WriteFile: with FILE_APPEND_DATA alone Windows puts it whole at the end. Wine (and
        // some network shares) seek to the end and write in two steps, where two instances can
        // land on the same place and one line replaces another: the instances take turns. An
        // instance that doesn't give its turn back within the limit is not waited for longer.
        const DWORD turn =
            m_turns == nullptr ? WAIT_FAILED : WaitForSingleObject(m_turns, kAppendTurnLimitMs);
        const bool held = turn == WAIT_OBJECT_0 || turn == WAIT_ABANDONED;
        DWORD written = 0;
        const bool whole = bytes.size() <= MAXDWORD &&
                           WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                                     &written, nullptr) &&
                           written == bytes.size();
        if (held) ReleaseMutex(m_turns);
        return whole;
    }

    std::optional<std::uint64_t> size() override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_handle, &size)) return std::nullopt;
        return static_cast<std::uint64_t>(size.QuadPart);
    }

  private:
    HANDLE m_handle;
    HANDLE m_turns;  // nothing when the mutex couldn't be made
};

class WindowsLogFiles : public LogFileSystem {
  public:
    std::unique_ptr<AppendFile> open_append(const std::string& path) override {
        const std::wstring wide = to_utf16(path);
        const HANDLE handle = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        // Without the mutex each append is still one WriteFile, as on Windows it needs be.
        return std::make_unique<WindowsAppendFile>(handle, open_append_turns(wide));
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
