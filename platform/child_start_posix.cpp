// How a child starts (see child_start_posix.h).
#include "platform/child_start_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/descriptor_posix.h"
#include "platform/open_files_limit.h"

extern char** environ;

namespace {

// Everything the child needs, made before it starts: between vfork and execve it shares this
// process's memory and may make only async-signal-safe calls, so it allocates nothing.
struct ChildPlan {
    char* const* paths;  // where the program is tried, in order
    std::size_t path_count;
    bool searched;  // the paths come from the search path (argv[0] without a slash)
    char* const* argv;
    char* const* environment;
    int output_fd;  // -1: /dev/null; else above the standard streams
    int error_fd;   // the same
    int status_fd;  // the status pipe's write end: at least 3, close-on-exec
    bool own_session;
    bool limit_open_files;
    rlimit open_files;
};

// Puts /dev/null at `target`, inherited; false with errno on failure.
[[nodiscard]] bool open_null_at(int target, int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return false;
    if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
    const bool placed = ::dup2(fd, target) == target;
    ::close(fd);
    return placed;
}

// Puts `fd` (above the standard streams, so that no set-up below overwrites it) at `target`, or
// /dev/null when it is -1.
[[nodiscard]] bool place_stream(int fd, int target) {
    if (fd < 0) return open_null_at(target, O_WRONLY);
    return ::dup2(fd, target) == target;
}

// Standard streams of the child: output and error onto their descriptors or /dev/null, input on
// /dev/null.
[[nodiscard]] bool set_child_streams(const ChildPlan& plan) {
    return place_stream(plan.output_fd, STDOUT_FILENO) &&
           place_stream(plan.error_fd, STDERR_FILENO) && open_null_at(STDIN_FILENO, O_RDONLY);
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
// run in the child, which shares its memory until execve. A child of its own session gets every
// signal at its default, as if started afresh.
[[nodiscard]] bool set_child_signals(bool every_signal) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;  // not one to ask for
        const bool caught = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (caught || signal_number == SIGPIPE || (every_signal && current.sa_handler != SIG_DFL))
            ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Starts the program as execvp would, without its shell fallback: each path in turn while the
// failure says that the program is not there; errno of the failure that ends the search.
[[nodiscard]] int exec_program(const ChildPlan& plan) {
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
    if ((plan.own_session && ::setsid() < 0) || !set_child_streams(plan) ||
        !set_child_signals(plan.own_session)) {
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
__attribute__((noinline)) pid_t vfork_child(const ChildPlan& plan) {
    const pid_t child = ::vfork();
    if (child == 0) run_child(plan);
    return child;
}

// The paths execvp would try for `program`: as it is when it holds a slash, else in each folder
// of the search path (PATH, or /bin:/usr/bin without one; an empty entry is the working folder).
[[nodiscard]] std::vector<std::string> program_paths(const std::string& program) {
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

// A copy of `fd` above the standard streams, close-on-exec, when it is one of them (a caller's
// pipe end can be descriptor 1 when this process started without standard output): the child's
// stream set-up then never overwrites what it still has to place.
[[nodiscard]] bool above_standard_streams(int& fd, Descriptor& copy) {
    if (fd < 0 || fd > STDERR_FILENO) return true;
    copy.reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    fd = copy.get();
    return fd >= 0;
}

// The pipe that tells whether execve ran: its write end is close-on-exec, so the parent reads
// nothing once the program runs, and the child's errno when it could not start. The write end
// is kept above the standard streams so the child's stream set-up can't overwrite it.
[[nodiscard]] bool open_status_pipe(Descriptor& read_end, Descriptor& write_end) {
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
[[nodiscard]] int start_error(int status_fd) {
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(status_fd, &error, sizeof error);
        if (got < 0 && errno == EINTR) continue;
        return got == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
}

void reap(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ChildStart start_child(const std::vector<std::string>& argv, ChildStreams streams,
                       bool own_session) {
    if (argv.empty()) return {-1, ENOENT};
    Descriptor output_copy;
    Descriptor error_copy;
    const int output_given = streams.output;
    if (!above_standard_streams(streams.output, output_copy)) return {-1, errno};
    if (streams.error >= 0 && streams.error == output_given) {
        streams.error = streams.output;  // the same one, moved already if it had to be
    } else if (!above_standard_streams(streams.error, error_copy)) {
        return {-1, errno};
    }
    Descriptor status_read;
    Descriptor status_write;
    if (!open_status_pipe(status_read, status_write)) return {-1, errno};

    std::vector<std::string> paths = program_paths(argv[0]);
    std::vector<char*> child_paths;
    for (std::string& path : paths) child_paths.push_back(path.data());
    child_paths.push_back(nullptr);
    std::vector<char*> child_argv;
    child_argv.reserve(argv.size() + 1);
    for (const std::string& word : argv) child_argv.push_back(const_cast<char*>(word.c_str()));
    child_argv.push_back(nullptr);

    ChildPlan plan{child_paths.data(),
                   paths.size(),
                   argv[0].find('/') == std::string::npos,
                   child_argv.data(),
                   environ,
                   streams.output,
                   streams.error,
                   status_write.get(),
                   own_session,
                   false,
                   {}};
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
    const pid_t child = vfork_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) return {-1, fork_error};
    status_write.reset();
    if (const int error = start_error(status_read.get())) {  // missing or not startable
        reap(child);
        return {-1, error};
    }
    return {child, 0};
}
