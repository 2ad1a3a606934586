// The POSIX half of the socket layer (see socket_native.h).
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/socket_native.h"

namespace {

// Wraps the system's IPv4 TCP, polling and name-lookup calls so that failures come back as values.
// Most failures are read from errno straight after the failed call and paired with the system's
// text; in the optional results, empty means success. A dial runs over several calls: a socket
// made non-blocking starts its connect, the wait tells only that the attempt ended, and the
// outcome is then read from the socket. Nothing here keeps state between calls or owns a socket,
// so the caller closes each descriptor.
struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

namespace socket_native {

SocketError error_from_code(int code) {
    return SocketError{code, std::system_category().message(code)};
}

// Reads errno, so it must run before any other call that could overwrite it.
SocketError last_error() { return error_from_code(errno); }

// Setting close-on-exec at creation leaves no gap in which another thread could fork and exec a
// child that inherits the socket.
Socket::Native new_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

bool is_invalid(Socket::Native native) { return native < 0; }

void close(Socket::Native native) { ::close(native); }

void shutdown_both(Socket::Native native) { ::shutdown(native, SHUT_RDWR); }

std::optional<SocketError> set_blocking(Socket::Native native, bool blocking) {
    const int flags = ::fcntl(native, F_GETFL);
    if (flags < 0) return last_error();
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and only
    // O_NONBLOCK changes.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(native, F_SETFL, wanted) < 0) return last_error();
    return std::nullopt;
}

// accept4 already gives a blocking, close-on-exec socket.
std::optional<SocketError> prepare_accepted(Socket::Native) { return std::nullopt; }

Socket::Native accept(Socket::Native listener, sockaddr* address, SockLen* length) {
    return ::accept4(listener, address, length, SOCK_CLOEXEC);
}

AcceptFailure classify_accept_error(int code) {
    switch (code) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two codes differ, as two case labels of equal value are an
        // error.
        case EWOULDBLOCK:
#endif
            return AcceptFailure::NothingWaiting;
        // An aborted connection, and the pending network errors that Linux passes on to accept.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
        case ETIMEDOUT:
            return AcceptFailure::Transient;
        // Kept apart from the transient errors because the shortage lasts until something is
        // released, so an immediate retry would likely fail again.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFailure::OutOfDescriptors;
        default:
            return AcceptFailure::ListenerBroken;
    }
}

bool interrupted(const SocketError& error) { return error.code == EINTR; }

long long send_some(Socket::Native native, const char* data, std::size_t size) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE, which by default ends
    // the process; with it the call fails with EPIPE. Fewer than `size` bytes may be taken.
    return ::send(native, data, size, MSG_NOSIGNAL);
}

long long receive_some(Socket::Native native, char* buffer, std::size_t capacity) {
    return ::recv(native, buffer, capacity, 0);
}

long long bytes_waiting(Socket::Native native) {
    int waiting = 0;
    if (::ioctl(native, FIONREAD, &waiting) != 0) return -1;
    return waiting;
}

std::variant<std::vector<std::size_t>, SocketError> poll_readable(
    const std::vector<const Socket*>& sockets, std::chrono::milliseconds limit) {
    std::vector<pollfd> entries = poll_entries<pollfd>(sockets, POLLIN);
    const int count = ::poll(entries.data(), entries.size(), static_cast<int>(limit.count()));
    if (count < 0) {
        // A signal counts as no socket ready, so an empty list can come back before `limit` has
        // passed.
        if (errno == EINTR) return std::vector<std::size_t>{};
        return last_error();
    }
    return indexes_with_events(entries);
}

std::variant<sockaddr_in, SocketError> first_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    // EAI_SYSTEM means the real cause is in errno; other results are getaddrinfo's own codes,
    // whose text comes from gai_strerror.
    if (rc == EAI_SYSTEM) return last_error();
    if (rc != 0) return SocketError{rc, ::gai_strerror(rc)};
    std::unique_ptr<addrinfo, AddressListDeleter> owner(list);
    sockaddr_in address{};
    // The AF_INET hint makes each entry a sockaddr_in. The copy is needed because `owner` frees
    // the list on return.
    std::memcpy(&address, list->ai_addr, sizeof address);
    return address;
}

std::variant<std::string, SocketError> host_name_of_machine() {
    char buffer[256] = {};
    // One byte less than the zeroed buffer is offered, so even a cut-off name stays terminated.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return last_error();
    return std::string(buffer);
}

// Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
int address_reuse_option() { return SO_REUSEADDR; }

std::optional<SocketError> set_keep_alive(Socket::Native native, std::chrono::seconds idle,
                                          std::chrono::seconds interval, int probes) {
    // Each row is level, option, value. With idle 60 s, interval 10 s and 3 probes, a silent peer
    // is given up after about 60 + 3 * 10 = 90 s. A failure midway leaves the earlier rows in
    // force.
    const int settings[][3] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},
        {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(idle.count())},
        {IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(interval.count())},
        {IPPROTO_TCP, TCP_KEEPCNT, probes},
    };
    for (const auto& setting : settings) {
        const int value = setting[2];
        if (::setsockopt(native, setting[0], setting[1], &value, sizeof value) != 0) {
            return last_error();
        }
    }
    return std::nullopt;
}

std::optional<SocketError> set_retransmission_limit(Socket::Native native,
                                                    std::chrono::seconds limit) {
    // TCP_USER_TIMEOUT counts in milliseconds: 30 s becomes 30000.
    const unsigned int milliseconds = static_cast<unsigned int>(limit.count() * 1000);
    if (::setsockopt(native, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds) !=
        0) {
        return last_error();
    }
    return std::nullopt;
}

// Linux answers a refused SYN with an error at once and retries nothing.
void prepare_dial(Socket::Native, std::chrono::milliseconds) {}

std::optional<SocketError> start_connect(Socket::Native native, const sockaddr_in& address) {
    if (::connect(native, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return std::nullopt;
    }
    // Interrupted, a non-blocking connect goes on by itself, as one under way does.
    if (errno == EINPROGRESS || errno == EINTR) return std::nullopt;
    return last_error();
}

std::variant<bool, SocketError> wait_connect_ended(Socket::Native native,
                                                   std::chrono::milliseconds limit) {
    // A fixed deadline keeps signals from stretching the wait: with a 5000 ms limit, an
    // interruption after 2000 ms leaves about 3000 ms for the next poll.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{native, POLLOUT, 0};
        // Never negative, since poll would then wait without end; at 0 it still looks once. A
        // failed connect also wakes it, because poll reports POLLERR and POLLHUP unasked.
        const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return last_error();
    }
}

std::optional<SocketError> connect_outcome(Socket::Native native) {
    int code = 0;
    socklen_t size = sizeof code;
    // Reading SO_ERROR also clears it, so a second call would no longer see the failure.
    if (::getsockopt(native, SOL_SOCKET, SO_ERROR, &code, &size) != 0) return last_error();
    if (code != 0) return error_from_code(code);
    return std::nullopt;
}

bool gave_up_waiting(const SocketError& error) { return error.code == ETIMEDOUT; }

int timed_out_code() { return ETIMEDOUT; }

}  // namespace socket_native
