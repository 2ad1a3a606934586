#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The socket layer: IPv4 TCP sockets and their calls, each system's own in socket_posix.cpp and
// socket_win.cpp (socket_native.h).

// A failed socket call: the system's error code and the system's text for it.
struct SocketError {
    int code = 0;
    std::string text;
};

// An IPv4 address in dotted form and a port.
struct Ipv4Endpoint {
    std::string address;
    std::uint16_t port = 0;
};

// How long a dial waits for the peer's answer: as long as adb's own connect waits.
constexpr std::chrono::seconds kDialTimeLimit{10};

// Why an accept gave no connection, as far as the caller must act on it.
enum class AcceptFailure {
    NothingWaiting,    // the waiting connection went away before it was taken
    Transient,         // interrupted or aborted; accept again
    OutOfDescriptors,  // the process or system is out of descriptors or buffers; pause, then again
    ListenerBroken,    // the listener can't be used any more
};

struct AcceptError {
    AcceptFailure kind = AcceptFailure::ListenerBroken;
    SocketError error;
};

// How an accept that failed with the system's error `code` (errno; a Winsock code on Windows) is
// to be taken.
[[nodiscard]] AcceptFailure accept_failure_of(int code);

struct Accepted;

// An IPv4 TCP socket, closed exactly once (on close() or destruction). Every socket is
// close-on-exec (not inheritable on Windows). Shutting down from another thread while one
// thread receives or sends is allowed; closing is not. To end another thread's waiting call on
// every system, use a SocketLink (socket_link.h).
class Socket {
  public:
#ifdef _WIN32
    using Native = std::uintptr_t;  // SOCKET
#else
    using Native = int;
#endif

    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new IPv4 TCP socket.
    [[nodiscard]] static std::variant<Socket, SocketError> open_tcp();

    bool is_open() const;

    // Lets a listener take its port at once: SO_REUSEADDR on POSIX. On Windows SO_REUSEADDR would
    // let another process bind the same port, so the port is taken exclusively instead.
    [[nodiscard]] std::optional<SocketError> set_address_reuse();

    // Sends small writes at once instead of waiting for earlier data to be acknowledged.
    [[nodiscard]] std::optional<SocketError> set_no_delay();

    // Turns on TCP keep-alive: after `idle` without traffic a probe every `interval`, and after
    // `probes` unanswered ones the connection fails, so a peer that vanished silently is noticed.
    // (Windows before 10 1703 keeps its own probe count.)
    [[nodiscard]] std::optional<SocketError> set_keep_alive(std::chrono::seconds idle,
                                                            std::chrono::seconds interval,
                                                            int probes);

    // Ends the connection when sent data stays unacknowledged for `limit` (TCP_USER_TIMEOUT on
    // Linux, TCP_MAXRT on Windows), which keep-alive never does while data waits. The error when
    // the system refuses the option; the connection then keeps the system's own limit.
    [[nodiscard]] std::optional<SocketError> set_retransmission_limit(std::chrono::seconds limit);

    // Binds to a dotted IPv4 address and port (0: the system picks one).
    [[nodiscard]] std::optional<SocketError> bind(const std::string& ipv4, std::uint16_t port);

    // Starts listening. accept() never blocks on a listener: with nothing waiting it reports
    // AcceptFailure::NothingWaiting. Accepted connections themselves block.
    [[nodiscard]] std::optional<SocketError> listen(int backlog);

    // Takes one waiting connection with its peer's address.
    [[nodiscard]] std::variant<Accepted, AcceptError> accept();

    // Connects to a dotted IPv4 address and port; the system's connect time-out applies.
    [[nodiscard]] std::optional<SocketError> connect(const std::string& ipv4, std::uint16_t port);

    // Sends every byte, blocking as needed. A peer that has gone yields an error, never a signal.
    [[nodiscard]] std::optional<SocketError> send_all(const char* data, std::size_t size);

    // Receives up to `capacity` bytes, blocking until some arrive; 0 means the peer has closed.
    [[nodiscard]] std::variant<std::size_t, SocketError> receive(char* buffer,
                                                                 std::size_t capacity);

    // Receives up to `capacity` bytes that have already arrived, without blocking. 0 means
    // nothing is waiting or the peer has closed; a following receive() tells which.
    [[nodiscard]] std::variant<std::size_t, SocketError> receive_waiting(char* buffer,
                                                                         std::size_t capacity);

    // The address and port the socket is bound to.
    [[nodiscard]] std::variant<Ipv4Endpoint, SocketError> local_endpoint() const;

    // Shuts down both directions. On POSIX a receive blocked on another thread then returns; on
    // Windows it need not. Errors (a peer already gone, a second shutdown) are ignored.
    void shutdown_both();

    // Closes the socket if it is open.
    void close();

    Native native() const { return m_native; }

  private:
    explicit Socket(Native native) : m_native(native) {}

    Native m_native = invalid_native();
    static constexpr Native invalid_native() {
#ifdef _WIN32
        return ~Native{0};
#else
        return -1;
#endif
    }
};

struct Accepted {
    Socket connection;
    Ipv4Endpoint peer;
};

// Waits until at least one socket has something to read (for a listener: a connection waiting),
// at most `limit`. Returns the indices of the ready sockets, empty on time-out or interruption.
[[nodiscard]] std::variant<std::vector<std::size_t>, SocketError> wait_until_readable(
    const std::vector<const Socket*>& sockets, std::chrono::milliseconds limit);

// The first IPv4 address that the resolver gives for a host name or dotted address.
[[nodiscard]] std::variant<std::string, SocketError> resolve_ipv4(const std::string& host);

// This machine's host name.
[[nodiscard]] std::variant<std::string, SocketError> local_host_name();

// A new socket connected to `host` (host name, resolved now, or dotted address) and port within
// `limit` (the name's resolution not counted); past it, an error whose text says that the dial
// timed out. A refused dial fails at once, on Windows too (see docs/windows-release.md).
[[nodiscard]] std::variant<Socket, SocketError> connect_tcp(
    const std::string& host, std::uint16_t port, std::chrono::milliseconds limit = kDialTimeLimit);
