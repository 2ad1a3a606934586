#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "common/diagnostic.h"
#include "platform/open_files_limit.h"
#include "platform/process_runner.h"

extern char** environ;

namespace {

// One owned descriptor, closed exactly once.
class Descriptor {
  public:
    Descriptor() = default;
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

// Everything the child needs, made before it starts: between vfork and execve it shares this
// process's memory and may make only async-signal-safe calls, so it allocates nothing.
struct ChildPlan {
    char* const* paths;  // where the program is tried, in order
    std::size_t path_count;
    bool searched;  // the paths come from the search path (argv[0] without a slash)
    char* const* argv;
    char* const* environment;
    int stdout_fd;  // -1: /dev/null
    int status_fd;  // the status pipe's write end: at least 3, close-on-exec
    bool limit_open_files;
    rlimit open_files;
};

// Puts /dev/null at `target`, inherited; false with errno on failure.
bool open_null_at(int target, int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return false;
    if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
    const bool placed = ::dup2(fd, target) == target;
    ::close(fd);
    return placed;
}

// Standard streams of the child: stdout onto `stdout_fd`, or /dev/null when it is -1; stdin and
// stderr on /dev/null. The dup2 comes first so that a pipe end that happens to be descriptor 0 or
// 2 is in place before /dev/null is opened there; dup2 onto itself would keep close-on-exec.
bool set_child_streams(int stdout_fd) {
    if (stdout_fd == STDOUT_FILENO) {
        if (::fcntl(STDOUT_FILENO, F_SETFD, 0) != 0) return false;
    } else if (stdout_fd >= 0) {
        if (::dup2(stdout_fd, STDOUT_FILENO) != STDOUT_FILENO) return false;
    } else if (!open_null_at(STDOUT_FILENO, O_WRONLY)) {
        return false;
    }
    return open_null_at(STDIN_FILENO, O_RDONLY) && open_null_at(STDERR_FILENO, O_WRONLY);
}

// Closes every descriptor above the standard streams but the status pipe (which execve closes),
// so that descriptors of libraries that missed close-on-exec stay out of the child too. A kernel
// without close_range (before 5.9) leaves them to close-on-exec, which this program sets on all.
void close_other_descriptors(int status_fd) {
    if (status_fd > STDERR_FILENO + 1) {
        ::syscall(SYS_close_range, STDERR_FILENO + 1, status_fd - 1, 0);
    }
    ::syscall(SYS_close_range, status_fd + 1, ~0U, 0);
}

// The child starts with an empty signal mask and SIGPIPE at its default, whatever this thread
// has. Every caught signal goes back to its default first: a handler of this process must not
// run in the child, which shares its memory until execve.
bool set_child_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;  // not one to ask for
        const bool caught = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (caught || signal_number == SIGPIPE)
            ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Starts the program as execvp would, without its shell fallback: each path in turn while the
// failure says that the program is not there; errno of the failure that ends the search.
int exec_program(const ChildPlan& plan) {
    if (!plan.searched) {
        ::execve(plan.paths[0], plan.argv, plan.environment);
        return errno;
    }
    bool denied = false;
    for (std::size_t i = 0; i < plan.path_count; ++i) {
        ::execve(plan.paths[i], plan.argv, plan.environment);
        switch (errno) {
            case EACCES:
                denied = true;
                break;
            case ENOENT:
            case ENOTDIR:
            case ESTALE:
            case ENODEV:
            case ETIMEDOUT:
                break;
            default:
                return errno;
        }
    }
    return denied ? EACCES : ENOENT;
}

// The child's whole life: set up, then the program; on failure errno through the status pipe.
[[noreturn]] void run_child(const ChildPlan& plan) {
    int error = 0;
    if (!set_child_streams(plan.stdout_fd) || !set_child_signals()) {
        error = errno;
    } else {
        close_other_descriptors(plan.status_fd);
        if (plan.limit_open_files && ::setrlimit(RLIMIT_NOFILE, &plan.open_files) != 0) {
            error = errno;
        } else {
            error = exec_program(plan);
        }
    }
    ssize_t written;
    do {
        written = ::write(plan.status_fd, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

// vfork, as posix_spawn does: no copy of this process's page tables, however large it has grown,
// and this thread waits until the child has called execve or ended. Kept apart so that no local
// of the caller lives across the second return.
__attribute__((noinline)) pid_t start_child(const ChildPlan& plan) {
    const pid_t child = ::vfork();
    if (child == 0) run_child(plan);
    return child;
}

// The paths execvp would try for `program`: as it is when it holds a slash, else in each folder
// of the search path (PATH, or /bin:/usr/bin without one; an empty entry is the working folder).
std::vector<std::string> program_paths(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> paths;
    if (program.empty()) return paths;
    const char* search = std::getenv("PATH");
    const std::string folders = search != nullptr ? search : "/bin:/usr/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(folders.find(':', begin), folders.size());
        const std::string folder = folders.substr(begin, end - begin);
        paths.push_back(folder.empty() ? program : folder + "/" + program);
        if (end == folders.size()) return paths;
        begin = end + 1;
    }
}

// The pipe that tells whether execve ran: its write end is close-on-exec, so the parent reads
// nothing once the program runs, and the child's errno when it could not start. The write end
// is kept above the standard streams so the child's stream set-up can't overwrite it.
bool open_status_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    if (write_end.get() > STDERR_FILENO) return true;
    const int moved = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    write_end.reset(moved);
    return true;
}

// The child's errno when it could not start the program; 0 when it did.
int start_error(int status_fd) {
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(status_fd, &error, sizeof error);
        if (got < 0 && errno == EINTR) continue;
        return got == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(), at least 0.
int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left < INT_MAX ? left : INT_MAX);
}

// Reads `fd` until every writer has closed it or `deadline` passes; false on the deadline.
bool read_until_end(int fd, Clock::time_point deadline, std::string& output) {
    char buffer[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        if (ready < 0) return true;  // nothing more can be read
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return true;
        }
    }
}

void reap(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Waits for `child` to end until `deadline`; reaped when true. A process descriptor makes the
// wait one poll; where the kernel has none, the state is looked at every 10 ms.
bool wait_until_ended(pid_t child, Clock::time_point deadline) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) break;
        const int left = milliseconds_until(deadline);
        if (left == 0) {
            if (process >= 0) ::close(process);
            return false;
        }
        if (process >= 0) {
            pollfd entry{process, POLLIN, 0};
            ::poll(&entry, 1, left);
        } else {
            ::poll(nullptr, 0, left < 10 ? left : 10);
        }
    }
    if (process >= 0) ::close(process);
    return true;
}

}  // namespace

std::string ProcessRunner::run(const std::vector<std::string>& argv, OutputMode mode) {
    if (argv.empty()) return {};

    Descriptor read_end;
    Descriptor write_end;
    if (mode != OutputMode::Discard) {
        // Close-on-exec from the start: a child that another thread starts meanwhile must not
        // hold this pipe open, or this call would wait for that child's end.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        read_end.reset(ends[0]);
        write_end.reset(ends[1]);
    }

    Descriptor status_read;
    Descriptor status_write;
    if (!open_status_pipe(status_read, status_write)) return {};

    std::vector<std::string> paths = program_paths(argv[0]);
    std::vector<char*> child_paths;
    for (std::string& path : paths) child_paths.push_back(path.data());
    child_paths.push_back(nullptr);
    std::vector<char*> child_argv;
    child_argv.reserve(argv.size() + 1);
    for (const std::string& word : argv) child_argv.push_back(const_cast<char*>(word.c_str()));
    child_argv.push_back(nullptr);

    ChildPlan plan{child_paths.data(), paths.size(), argv[0].find('/') == std::string::npos,
                   child_argv.data(),  environ,      write_end.get(),
                   status_write.get(), false,        {}};
    // The child's open-files limit is worked out here, before vfork: the child only sets it
    // (setrlimit, one system call). Its hard limit stays this process's.
    if (const auto limit = children_open_files_limit()) {
        plan.limit_open_files = ::getrlimit(RLIMIT_NOFILE, &plan.open_files) == 0;
        plan.open_files.rlim_cur = std::min(static_cast<rlim_t>(*limit), plan.open_files.rlim_max);
    }

    // No signal is handled on this thread while the child shares its stack; the child sets its
    // own mask before execve.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = start_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        report_start_failure(argv[0], std::system_category().message(fork_error));
        return {};
    }
    status_write.reset();
    if (const int error = start_error(status_read.get())) {  // missing or not startable
        reap(child);
        report_start_failure(argv[0], std::system_category().message(error));
        return {};
    }
    status_read.reset();

    const Clock::time_point deadline = Clock::now() + m_time_limit;
    std::string output;
    bool in_time = true;
    if (mode != OutputMode::Discard) {
        write_end.reset();  // only the child's copy keeps the pipe open now
        in_time = read_until_end(read_end.get(), deadline, output);
        read_end.reset();
    }
    if (!in_time || !wait_until_ended(child, deadline)) {
        ::kill(child, SIGKILL);
        reap(child);
        diag::write_line(time_limit_line(argv, m_time_limit));
    }

    if (mode == OutputMode::PassThrough) {
        if (!output.empty()) diag::write_raw(output);
        return {};
    }
    return output;  // empty in Discard mode
}
