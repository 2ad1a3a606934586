#include "common/log_file.h"

#include <cstdio>
#include <utility>

std::string time_stamp(const LocalTime& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.millisecond);
    return text;
}

std::unique_ptr<LogFile> LogFile::open(std::shared_ptr<LogFileSystem> files, std::string path,
                                       LocalClock clock, std::uint64_t limit) {
    std::unique_ptr<AppendFile> file = files->open_append(path);
    if (!file) return nullptr;
    return std::unique_ptr<LogFile>(
        new LogFile(std::move(files), std::move(path), std::move(clock), limit, std::move(file)));
}

LogFile::LogFile(std::shared_ptr<LogFileSystem> files, std::string path, LocalClock clock,
                 std::uint64_t limit, std::unique_ptr<AppendFile> file)
    : m_files(std::move(files)),
      m_path(std::move(path)),
      m_clock(std::move(clock)),
      m_limit(limit),
      m_file(std::move(file)) {}

void LogFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::string stamp = time_stamp(m_clock());
    std::string stamped;
    stamped.reserve(bytes.size() + stamp.size() + 2);
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        stamped += stamp;
        if (end > start) {
            stamped += ' ';
            stamped.append(bytes.data() + start, end - start);
        }
        stamped += '\n';
        start = end + 1;
    }
    if (!m_file) m_file = m_files->open_append(m_path);
    if (!m_file) return;  // lost: the diagnostic output goes on without the file
    // What the file did not take is lost to it, as above: the file is where that would be told.
    static_cast<void>(m_file->append(stamped));
    switch_when_full();
}

// Two running instances may share the file. When another one has switched first, this one's
// file is now the ".1" one and the file at the path is the other's new, smaller one: then this
// one only opens the path again. Two that switch at the very same moment may both rename, and
// the older ".1" goes early: a cost kept rather than locking the file across processes. When the
// rename fails (the ".1" held open without sharing by another program), the same file is opened
// again and the rename tried again after the next line.
void LogFile::switch_when_full() {
    const std::optional<std::uint64_t> held = m_file->size();
    if (!held || *held <= m_limit) return;
    const std::optional<std::uint64_t> at_path = m_files->size_of(m_path);
    m_file.reset();  // closed first: Windows renames no file that is open without sharing
    if (at_path && *at_path >= *held) {
        // A failed rename is tried again after the next line (above).
        static_cast<void>(m_files->replace(m_path, m_path + ".1"));
    }
    m_file = m_files->open_append(m_path);
}
