/*
 * Implements the log's file operations on plain POSIX calls. Opening a path gives an object that
 * owns one descriptor, appends through it and closes it when destroyed. Sizes can be asked of the
 * open file or of a path, and these can differ once a file has been renamed. Failures come back as
 * null, nothing or false.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/system_log_files.h"

namespace {

class PosixAppendFile : public AppendFile {
  public:
    explicit PosixAppendFile(int fd) : m_fd(fd) {}
    ~PosixAppendFile() override { ::close(m_fd); }
    PosixAppendFile(const PosixAppendFile&) = delete;
    PosixAppendFile& operator=(const PosixAppendFile&) = delete;

    bool append(std::string_view bytes) override {
        // A regular file takes the whole write at once; a signal may still cut it short.
        while (!bytes.empty()) {
            const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            // Zero counts as failure too, so the loop can't spin without progress.
            if (written <= 0) return false;
            // If 60 of 100 bytes were taken, the next write sends the other 40, and another
            // process's append may land between the two.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    std::optional<std::uint64_t> size() override {
        struct stat status {};
        // Asks the descriptor, so after a rename this is still the size of the file being written.
        if (::fstat(m_fd, &status) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(status.st_size);
    }

  private:
    int m_fd;
};

class PosixLogFiles : public LogFileSystem {
  public:
    std::unique_ptr<AppendFile> open_append(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixAppendFile>(fd);
    }

    std::optional<std::uint64_t> size_of(const std::string& path) override {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(status.st_size);
    }

    bool replace(const std::string& from, const std::string& to) override {
        // Replaces an existing target in one step, but fails when the two paths are on different
        // file systems.
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    bool make_folder(const std::string& path) override {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        // The result comes from this check, not from the creation, so a folder that already
        // existed counts as success.
        return std::filesystem::is_directory(path, error);
    }
};

}  // namespace

std::shared_ptr<LogFileSystem> system_log_files() { return std::make_shared<PosixLogFiles>(); }
