#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// One file open for appending: each append lands whole at the file's end, also when other
// processes append to the same file. Closed when destroyed.
class AppendFile {
  public:
    virtual ~AppendFile() = default;

    // Appends `bytes` in one write; false when not all of them were written.
    [[nodiscard]] virtual bool append(std::string_view bytes) = 0;

    // The size of this open file (wherever it has been renamed to); nothing when unknown.
    [[nodiscard]] virtual std::optional<std::uint64_t> size() = 0;
};

// What the log file does with the file system (platform/system_log_files.h gives the real one);
// paths are UTF-8. Safe from any thread.
class LogFileSystem {
  public:
    virtual ~LogFileSystem() = default;

    // Opens `path` for appending, making the file when missing; null when it can't be.
    [[nodiscard]] virtual std::unique_ptr<AppendFile> open_append(const std::string& path) = 0;

    // The size of the file now at `path`; nothing when there is none or it can't be read.
    [[nodiscard]] virtual std::optional<std::uint64_t> size_of(const std::string& path) = 0;

    // Renames `from` to `to`, replacing a file at `to`; whether that worked.
    [[nodiscard]] virtual bool replace(const std::string& from, const std::string& to) = 0;

    // Makes the folder `path` and its parents where missing; whether the folder is there now.
    [[nodiscard]] virtual bool make_folder(const std::string& path) = 0;
};
