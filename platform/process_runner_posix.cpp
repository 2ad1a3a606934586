#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "common/diagnostic.h"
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

// A posix_spawn attribute object (file actions or attributes), destroyed once if it was made.
template <typename Object, int (*init)(Object*), int (*destroy)(Object*)>
class SpawnObject {
  public:
    SpawnObject() { m_ready = init(&m_object) == 0; }
    ~SpawnObject() {
        if (m_ready) destroy(&m_object);
    }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;

    bool ready() const { return m_ready; }
    Object* get() { return &m_object; }

  private:
    Object m_object;
    bool m_ready = false;
};

using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                     posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Standard streams of the child: stdout onto `stdout_fd`, or /dev/null when it is -1; stdin and
// stderr on /dev/null; nothing else. The dup2 comes first so that a pipe end that happens to be
// descriptor 0 or 2 is in place before /dev/null is opened there.
bool set_child_streams(SpawnFileActions& actions, int stdout_fd) {
    posix_spawn_file_actions_t* list = actions.get();
    if (stdout_fd >= 0) {
        if (posix_spawn_file_actions_adddup2(list, stdout_fd, STDOUT_FILENO) != 0) return false;
    } else if (posix_spawn_file_actions_addopen(list, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
               0) {
        return false;
    }
    if (posix_spawn_file_actions_addopen(list, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(list, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        return false;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors of other libraries that missed close-on-exec stay out of the child too.
    if (posix_spawn_file_actions_addclosefrom_np(list, STDERR_FILENO + 1) != 0) return false;
#endif
    return true;
}

// The child starts with an empty signal mask and SIGPIPE at its default, whatever this thread has.
bool set_child_signals(SpawnAttributes& attributes) {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    return posix_spawnattr_setsigmask(attributes.get(), &none) == 0 &&
           posix_spawnattr_setsigdefault(attributes.get(), &defaults) == 0 &&
           posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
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

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.ready() || !attributes.ready() || !set_child_streams(actions, write_end.get()) ||
        !set_child_signals(attributes)) {
        return {};
    }

    std::vector<char*> child_argv;
    child_argv.reserve(argv.size() + 1);
    for (const std::string& word : argv) child_argv.push_back(const_cast<char*>(word.c_str()));
    child_argv.push_back(nullptr);

    const bool has_path = argv[0].find('/') != std::string::npos;
    pid_t child = -1;
    const int failed = has_path ? posix_spawn(&child, child_argv[0], actions.get(),
                                              attributes.get(), child_argv.data(), environ)
                                : posix_spawnp(&child, child_argv[0], actions.get(),
                                               attributes.get(), child_argv.data(), environ);
    if (failed != 0) {  // missing or not startable: no child to wait for
        report_start_failure(argv[0], std::system_category().message(failed));
        return {};
    }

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
