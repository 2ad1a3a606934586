// Linux: splice(2) from the source socket into a pipe, and from the pipe into the destination
// socket. The bytes stay in the kernel's pages; this process only says how many move.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <system_error>

#include "relay/kernel_forward.h"

namespace {

// The most one splice takes from the source: a pipe's default capacity (16 pages), so that a
// splice into the emptied pipe never waits for room. A copying pump receives 4096 bytes at a
// time; here no byte is copied and a smaller take only costs more calls per byte (measured in
// relay_bench's bulk figure: 4096 bytes a splice carried 0.14x a direct connection, below the
// copy's 0.24x; 16 KiB 0.38x; 64 KiB 0.59x; larger pipes of 256 KiB and 1 MiB no more).
constexpr std::size_t kSpliceSize = 64 * 1024;

SocketError error_of(int code) { return SocketError{code, std::system_category().message(code)}; }

// The errors by which the kernel says that these descriptors can't be spliced.
bool refused(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

// A pipe, closed once with its owner.
class Pipe {
  public:
    Pipe() {
        if (::pipe2(m_ends, O_CLOEXEC) != 0) m_ends[0] = m_ends[1] = -1;
    }
    ~Pipe() {
        if (is_open()) {
            ::close(m_ends[0]);
            ::close(m_ends[1]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool is_open() const { return m_ends[0] >= 0; }
    int read_end() const { return m_ends[0]; }
    int write_end() const { return m_ends[1]; }

  private:
    int m_ends[2];
};

// Holds off SIGPIPE on this thread while it lives: a splice into a socket whose peer has gone
// raises it (splice has no MSG_NOSIGNAL), and the pump is to see EPIPE instead, as a send does.
// One raised meanwhile is taken away before the thread's mask is restored.
class SigpipeHeld {
  public:
    SigpipeHeld() {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_previous);
        sigset_t pending;
        sigemptyset(&pending);
        m_was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld() {
        if (!m_was_pending) {
            const timespec no_wait{};
            while (sigtimedwait(&m_sigpipe, nullptr, &no_wait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  private:
    sigset_t m_sigpipe;
    sigset_t m_previous;
    bool m_was_pending = false;
};

// Moves `pending` bytes from the pipe into the destination.
[[nodiscard]] std::optional<SocketError> drain(const Pipe& pipe, int destination,
                                               std::size_t pending) {
    while (pending > 0) {
        const ssize_t sent =
            ::splice(pipe.read_end(), nullptr, destination, nullptr, pending, SPLICE_F_MOVE);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return error_of(errno);
        }
        pending -= static_cast<std::size_t>(sent);
    }
    return std::nullopt;
}

}  // namespace

std::optional<KernelForwardEnd> forward_in_kernel(Socket& source, Socket& destination) {
    Pipe pipe;
    // No pipe (out of descriptors, say): the copy needs none.
    if (!pipe.is_open()) return std::nullopt;
    const SigpipeHeld no_sigpipe;
    bool moved_any = false;
    for (;;) {
        const ssize_t received = ::splice(source.native(), nullptr, pipe.write_end(), nullptr,
                                          kSpliceSize, SPLICE_F_MOVE);
        if (received < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            if (!moved_any && refused(code)) return std::nullopt;
            return KernelForwardEnd{error_of(code)};
        }
        if (received == 0) return KernelForwardEnd{};
        moved_any = true;
        if (auto failure = drain(pipe, destination.native(), static_cast<std::size_t>(received))) {
            return KernelForwardEnd{failure};
        }
    }
}
