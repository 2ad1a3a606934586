// The socket layer's shared half; the calls that differ live in socket_posix.cpp and
// socket_win.cpp behind socket_native.h.
#include "platform/socket.h"

#include <string>
#include <utility>

#include "platform/dotted_quad.h"
#include "platform/socket_native.h"

using namespace socket_native;

namespace {

[[nodiscard]] std::variant<sockaddr_in, SocketError> to_address(const std::string& ipv4,
                                                                std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
        return SocketError{0, "not a dotted IPv4 address: " + ipv4};
    }
    return address;
}

// Calls `call` (a bind or a connect) with `ipv4`:`port` as a socket address; the error of either.
template <typename Call>
[[nodiscard]] std::optional<SocketError> at_address(const std::string& ipv4, std::uint16_t port,
                                                    Call call) {
    auto address = to_address(ipv4, port);
    if (auto* error = std::get_if<SocketError>(&address)) return *error;
    const auto& in = std::get<sockaddr_in>(address);
    if (call(reinterpret_cast<const sockaddr*>(&in), static_cast<SockLen>(sizeof in)) != 0) {
        return last_error();
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<SocketError> set_option(Socket::Native native, int level, int name,
                                                    int value) {
    if (setsockopt(native, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return last_error();
    }
    return std::nullopt;
}

}  // namespace

AcceptFailure accept_failure_of(int code) { return classify_accept_error(code); }

Socket::~Socket() { close(); }

// The source is left invalid, so its destructor closes nothing and the descriptor keeps a single
// owner.
Socket::Socket(Socket&& other) noexcept
    : m_native(std::exchange(other.m_native, invalid_native())) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check a self-move would close the very socket that the object should keep.
    if (this != &other) {
        close();
        m_native = std::exchange(other.m_native, invalid_native());
    }
    return *this;
}

std::variant<Socket, SocketError> Socket::open_tcp() {
    const Native native = new_socket();
    if (is_invalid(native)) return last_error();
    return Socket(native);
}

bool Socket::is_open() const { return !is_invalid(m_native); }

std::optional<SocketError> Socket::set_address_reuse() {
    return set_option(m_native, SOL_SOCKET, address_reuse_option(), 1);
}

std::optional<SocketError> Socket::set_no_delay() {
    return set_option(m_native, IPPROTO_TCP, TCP_NODELAY, 1);
}

std::optional<SocketError> Socket::set_keep_alive(std::chrono::seconds idle,
                                                  std::chrono::seconds interval, int probes) {
    // The qualifier is needed: inside the class the plain name finds this method, not the
    // platform's function.
    return socket_native::set_keep_alive(m_native, idle, interval, probes);
}

std::optional<SocketError> Socket::set_retransmission_limit(std::chrono::seconds limit) {
    return socket_native::set_retransmission_limit(m_native, limit);
}

std::optional<SocketError> Socket::bind(const std::string& ipv4, std::uint16_t port) {
    return at_address(ipv4, port, [this](const sockaddr* address, SockLen size) {
        return ::bind(m_native, address, size);
    });
}

// An error may also come from the switch to non-blocking mode, when the socket is already
// listening.
std::optional<SocketError> Socket::listen(int backlog) {
    if (::listen(m_native, backlog) != 0) return last_error();
    // A connection reset between the wait and the accept must not block the whole worker.
    return set_blocking(m_native, false);
}

std::variant<Accepted, AcceptError> Socket::accept() {
    sockaddr_in peer{};
    SockLen length = sizeof peer;
    const Native native =
        socket_native::accept(m_native, reinterpret_cast<sockaddr*>(&peer), &length);
    if (is_invalid(native)) {
        SocketError error = last_error();
        // Braced initialisers run from left to right, so the code is classified before the error
        // is moved from.
        return AcceptError{accept_failure_of(error.code), std::move(error)};
    }
    // Ownership is taken before the preparation below, so that its early return closes the new
    // connection instead of leaking it.
    Socket connection(native);
    // A failure here costs only this one connection and says nothing against the listener, hence
    // Transient.
    if (auto error = prepare_accepted(native)) {
        return AcceptError{AcceptFailure::Transient, std::move(*error)};
    }
    return Accepted{std::move(connection), Ipv4Endpoint{dotted_quad(peer), ntohs(peer.sin_port)}};
}

std::optional<SocketError> Socket::connect(const std::string& ipv4, std::uint16_t port) {
    return at_address(ipv4, port, [this](const sockaddr* address, SockLen size) {
        return ::connect(m_native, address, size);
    });
}

// A send may take only part of the data: if 4 of 10 bytes go out, `data` moves on by 4 and the
// loop continues with 6. With size 0 nothing is sent and no error results. After an error, earlier
// parts may already have gone out; how many bytes is not reported.
std::optional<SocketError> Socket::send_all(const char* data, std::size_t size) {
    while (size > 0) {
        const auto sent = send_some(m_native, data, size);
        if (sent < 0) {
            SocketError error = last_error();
            // An interrupted call sent nothing, so the same range is tried again.
            if (interrupted(error)) continue;
            return error;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return std::nullopt;
}

// Loops only after an interruption; a result of 0 is passed on as a success, not an error.
std::variant<std::size_t, SocketError> Socket::receive(char* buffer, std::size_t capacity) {
    for (;;) {
        const auto received = receive_some(m_native, buffer, capacity);
        if (received >= 0) return static_cast<std::size_t>(received);
        SocketError error = last_error();
        if (!interrupted(error)) return error;
    }
}

std::variant<std::size_t, SocketError> Socket::receive_waiting(char* buffer, std::size_t capacity) {
    const long long waiting = bytes_waiting(m_native);
    if (waiting < 0) return last_error();
    // Going on to receive() with nothing waiting could block, which this method promises not to
    // do.
    if (waiting == 0) return std::size_t{0};
    // The smaller of the two counts: with a capacity of 256, 300 waiting bytes give 256 and 100
    // give 100. The comparison is made in the wide type, so a large count is not cut down to
    // size_t first.
    const std::size_t wanted = static_cast<unsigned long long>(waiting) < capacity
                                   ? static_cast<std::size_t>(waiting)
                                   : capacity;
    return receive(buffer, wanted);
}

// After a bind to port 0 this is how the port picked by the system is learned.
std::variant<Ipv4Endpoint, SocketError> Socket::local_endpoint() const {
    sockaddr_in address{};
    SockLen length = sizeof address;
    if (getsockname(m_native, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return last_error();
    }
    return Ipv4Endpoint{dotted_quad(address), ntohs(address.sin_port)};
}

void Socket::shutdown_both() {
    if (is_open()) socket_native::shutdown_both(m_native);
}

void Socket::close() {
    // The member is made invalid before the native close runs, so a second close() or the
    // destructor finds nothing left to close.
    if (is_open()) socket_native::close(std::exchange(m_native, invalid_native()));
}

std::variant<std::vector<std::size_t>, SocketError> wait_until_readable(
    const std::vector<const Socket*>& sockets, std::chrono::milliseconds limit) {
    return poll_readable(sockets, limit);
}

std::variant<std::string, SocketError> resolve_ipv4(const std::string& host) {
    auto address = first_ipv4(host);
    if (auto* error = std::get_if<SocketError>(&address)) return *error;
    return dotted_quad(std::get<sockaddr_in>(address));
}

std::variant<std::string, SocketError> local_host_name() { return host_name_of_machine(); }

namespace {

// A dial that the system ended as timed out before `deadline` (on Windows one that keeps the
// system's initial time-out: socket_win.cpp) is tried again on a new socket, at most this often.
constexpr int kDialAttempts = 8;

using DialClock = std::chrono::steady_clock;

// Part milliseconds are cut off, so 0.4 ms left counts as 0, which connect_tcp treats as expired.
// A passed deadline also gives 0, never a negative wait.
std::chrono::milliseconds left_until(DialClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DialClock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// The error of a dial that got no answer within `limit`.
[[nodiscard]] SocketError dial_timed_out(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    const std::string amount =
        count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
    return SocketError{timed_out_code(), "Connection timed out: no answer within " + amount};
}

// One dial of `address` that ends by `deadline`: the connected socket or the error.
[[nodiscard]] std::variant<Socket, SocketError> dial_once(const sockaddr_in& address,
                                                          DialClock::time_point deadline,
                                                          std::chrono::milliseconds limit) {
    auto opened = Socket::open_tcp();
    if (auto* error = std::get_if<SocketError>(&opened)) return *error;
    Socket socket = std::move(std::get<Socket>(opened));
    const Socket::Native native = socket.native();
    prepare_dial(native, limit);
    if (auto error = set_blocking(native, false)) return *error;
    if (auto error = start_connect(native, address)) return *error;
    const auto ended = wait_connect_ended(native, left_until(deadline));
    if (auto* error = std::get_if<SocketError>(&ended)) return *error;
    if (!std::get<bool>(ended)) return dial_timed_out(limit);
    if (auto error = connect_outcome(native)) return *error;
    if (auto error = set_blocking(native, true)) return *error;
    return socket;
}

}  // namespace

std::variant<Socket, SocketError> connect_tcp(const std::string& host, std::uint16_t port,
                                              std::chrono::milliseconds limit) {
    auto resolved = resolve_ipv4(host);
    if (auto* error = std::get_if<SocketError>(&resolved)) return *error;
    auto address = to_address(std::get<std::string>(resolved), port);
    if (auto* error = std::get_if<SocketError>(&address)) return *error;
    // Set once, after the name is resolved, and shared by all attempts: with a limit of 10 s, a
    // first attempt that ends after 3 s leaves 7 s for the rest.
    const auto deadline = DialClock::now() + limit;
    for (int attempt = 1;; ++attempt) {
        auto dialled = dial_once(std::get<sockaddr_in>(address), deadline, limit);
        const auto* error = std::get_if<SocketError>(&dialled);
        // Success, an error other than a give-up, and the last permitted attempt all end the loop
        // with the dial's own result.
        if (!error || !gave_up_waiting(*error) || attempt == kDialAttempts) return dialled;
        // With no time left another attempt would be pointless, so the error names the caller's
        // whole limit rather than the system's time-out.
        if (left_until(deadline).count() == 0) return dial_timed_out(limit);
    }
}
