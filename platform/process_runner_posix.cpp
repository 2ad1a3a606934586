// The POSIX process runner: the child starts as child_start_posix.h tells; this file reads its
// output and waits for its end within the time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "platform/child_start_posix.h"
#include "platform/descriptor_posix.h"
#include "platform/process_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(), at least 0.
int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left < INT_MAX ? left : INT_MAX);
}

// Reads `fd` until every writer has closed it or `deadline` passes; false on the deadline.
[[nodiscard]] bool read_until_end(int fd, Clock::time_point deadline, std::string& output) {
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
[[nodiscard]] bool wait_until_ended(pid_t child, Clock::time_point deadline) {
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

    const ChildStart started = start_child(argv, {write_end.get(), -1}, /*own_session=*/false);
    if (started.pid < 0) {  // missing or not startable
        report_start_failure(argv[0], std::system_category().message(started.error));
        return {};
    }
    const pid_t child = started.pid;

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
