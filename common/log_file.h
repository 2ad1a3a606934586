#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/local_time.h"
#include "common/log_file_system.h"

// The log file, talvero.log: each line after its local time, and the switch to talvero.log.1
// past its limit, over the file system seam of log_file_system.h.

// The size past which talvero.log becomes talvero.log.1 and a new file starts: the two hold
// about twice this at most.
inline constexpr std::uint64_t kLogFileLimit = 5 * 1024 * 1024;

// "2026-03-04 05:06:07.089": the text before each line of the log file.
[[nodiscard]] std::string time_stamp(const LocalTime& time);

// A log file: the diagnostic output's bytes, each line after its local time, appended to one
// file that is switched for a new one when it passes its limit. Not thread-safe: the diagnostic
// output gives it one call at a time.
class LogFile {
  public:
    // Opens `path` in `files` for appending; null when it can't be opened.
    [[nodiscard]] static std::unique_ptr<LogFile> open(std::shared_ptr<LogFileSystem> files,
                                                       std::string path, LocalClock clock,
                                                       std::uint64_t limit = kLogFileLimit);

    // Appends every line of `bytes` with the time stamp and a blank before it, all in one write
    // (a last line without a line break gets one). Once the file is larger than the limit it is
    // renamed to `path` + ".1", replacing the older one, and a new file starts at `path`.
    void write(std::string_view bytes);

  private:
    LogFile(std::shared_ptr<LogFileSystem> files, std::string path, LocalClock clock,
            std::uint64_t limit, std::unique_ptr<AppendFile> file);
    void switch_when_full();

    std::shared_ptr<LogFileSystem> m_files;
    std::string m_path;
    LocalClock m_clock;
    std::uint64_t m_limit;
    std::unique_ptr<AppendFile> m_file;  // null after a new file could not be opened
};
