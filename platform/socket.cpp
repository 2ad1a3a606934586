#include "bridge/socket.h"

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#ifdef _WIN32
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "bridge/windows_text.h"
// clang-format on
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// ---- Platform layer: the few calls that differ between Winsock and POSIX sockets. ----

#ifdef _WIN32

using SockLen = int;

SocketError error_from_code(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? to_utf8(std::wstring_view(buffer, length))
                                  : "Windows error " + std::to_string(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return SocketError{code, text};
}

SocketError last_error() { return error_from_code(WSAGetLastError()); }

// Winsock needs one start-up per process before any other call; it is never cleaned up
// because sockets live until the process ends.
void start_winsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

Socket::Native new_native_socket() {
    start_winsock();
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool is_invalid(Socket::Native native) { return native == INVALID_SOCKET; }

void close_native(Socket::Native native) { closesocket(native); }

void shutdown_native(Socket::Native native) { shutdown(native, SD_BOTH); }

std::optional<SocketError> set_blocking(Socket::Native native, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (ioctlsocket(native, FIONBIO, &non_blocking) != 0) return last_error();
    return std::nullopt;
}

// Accepted sockets inherit the listener's non-blocking mode and its inheritability.
std::optional<SocketError> prepare_accepted(Socket::Native native) {
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0)) {
        return error_from_code(static_cast<int>(GetLastError()));
    }
    return set_blocking(native, true);
}

Socket::Native accept_native(Socket::Native listener, sockaddr* address, SockLen* length) {
    return accept(listener, address, length);
}

AcceptFailure classify_accept_error(int code) {
    switch (code) {
        case WSAEWOULDBLOCK:
            return AcceptFailure::NothingWaiting;
        case WSAEINTR:
        case WSAECONNRESET:
        case WSAEINPROGRESS:
        case WSAENETDOWN:
            return AcceptFailure::Transient;
        case WSAEMFILE:
        case WSAENOBUFS:
            return AcceptFailure::OutOfDescriptors;
        default:
            return AcceptFailure::ListenerBroken;
    }
}

bool interrupted(const SocketError&) { return false; }

int send_some(Socket::Native native, const char* data, std::size_t size) {
    const std::size_t chunk = size > 0x40000000u ? 0x40000000u : size;
    return send(native, data, static_cast<int>(chunk), 0);
}

int receive_some(Socket::Native native, char* buffer, std::size_t capacity) {
    const std::size_t chunk = capacity > 0x40000000u ? 0x40000000u : capacity;
    const int received = recv(native, buffer, static_cast<int>(chunk), 0);
    // A receive after this socket was shut down is the end of the stream, as on POSIX, not an
    // error (the other direction of a relay pair may shut it down first).
    if (received == SOCKET_ERROR && WSAGetLastError() == WSAESHUTDOWN) return 0;
    return received;
}

// Bytes that a receive would return at once, or -1 on error.
long long bytes_waiting(Socket::Native native) {
    u_long waiting = 0;
    if (ioctlsocket(native, FIONREAD, &waiting) != 0) return -1;
    return static_cast<long long>(waiting);
}

std::variant<std::vector<std::size_t>, SocketError> poll_readable(
    const std::vector<const Socket*>& sockets, std::chrono::milliseconds limit) {
    std::vector<WSAPOLLFD> entries(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        entries[i].fd = sockets[i]->native();
        entries[i].events = POLLRDNORM;
        entries[i].revents = 0;
    }
    const int count = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()),
                              static_cast<INT>(limit.count()));
    if (count == SOCKET_ERROR) return last_error();
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents != 0) ready.push_back(i);
    }
    return ready;
}

struct AddressListDeleter {
    void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};

std::variant<sockaddr_in, SocketError> first_ipv4(const std::string& host) {
    start_winsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    const int rc = GetAddrInfoW(to_utf16(host).c_str(), nullptr, &hints, &list);
    if (rc != 0) return error_from_code(rc);
    std::unique_ptr<ADDRINFOW, AddressListDeleter> owner(list);
    sockaddr_in address{};
    std::memcpy(&address, list->ai_addr, sizeof address);
    return address;
}

std::variant<std::string, SocketError> host_name_of_machine() {
    wchar_t buffer[256];
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) {
        return error_from_code(static_cast<int>(GetLastError()));
    }
    return to_utf8(std::wstring_view(buffer, size));
}

#else  // POSIX

using SockLen = socklen_t;

SocketError error_from_code(int code) {
    return SocketError{code, std::system_category().message(code)};
}

SocketError last_error() { return error_from_code(errno); }

Socket::Native new_native_socket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool is_invalid(Socket::Native native) { return native < 0; }

void close_native(Socket::Native native) { ::close(native); }

void shutdown_native(Socket::Native native) { ::shutdown(native, SHUT_RDWR); }

std::optional<SocketError> set_blocking(Socket::Native native, bool blocking) {
    const int flags = ::fcntl(native, F_GETFL);
    if (flags < 0) return last_error();
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(native, F_SETFL, wanted) < 0) return last_error();
    return std::nullopt;
}

// accept4 already gives a blocking, close-on-exec socket.
std::optional<SocketError> prepare_accepted(Socket::Native) { return std::nullopt; }

Socket::Native accept_native(Socket::Native listener, sockaddr* address, SockLen* length) {
    return ::accept4(listener, address, length, SOCK_CLOEXEC);
}

AcceptFailure classify_accept_error(int code) {
    switch (code) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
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

ssize_t send_some(Socket::Native native, const char* data, std::size_t size) {
    return ::send(native, data, size, MSG_NOSIGNAL);
}

ssize_t receive_some(Socket::Native native, char* buffer, std::size_t capacity) {
    return ::recv(native, buffer, capacity, 0);
}

long long bytes_waiting(Socket::Native native) {
    int waiting = 0;
    if (::ioctl(native, FIONREAD, &waiting) != 0) return -1;
    return waiting;
}

std::variant<std::vector<std::size_t>, SocketError> poll_readable(
    const std::vector<const Socket*>& sockets, std::chrono::milliseconds limit) {
    std::vector<pollfd> entries(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        entries[i].fd = sockets[i]->native();
        entries[i].events = POLLIN;
        entries[i].revents = 0;
    }
    const int count = ::poll(entries.data(), entries.size(), static_cast<int>(limit.count()));
    if (count < 0) {
        if (errno == EINTR) return std::vector<std::size_t>{};
        return last_error();
    }
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents != 0) ready.push_back(i);
    }
    return ready;
}

struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::variant<sockaddr_in, SocketError> first_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc == EAI_SYSTEM) return last_error();
    if (rc != 0) return SocketError{rc, ::gai_strerror(rc)};
    std::unique_ptr<addrinfo, AddressListDeleter> owner(list);
    sockaddr_in address{};
    std::memcpy(&address, list->ai_addr, sizeof address);
    return address;
}

std::variant<std::string, SocketError> host_name_of_machine() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return last_error();
    return std::string(buffer);
}

#endif

// ---- Shared by both platforms. ----

std::string dotted(const sockaddr_in& address) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address.sin_addr, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::variant<sockaddr_in, SocketError> to_address(const std::string& ipv4, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
        return SocketError{0, "not a dotted IPv4 address: " + ipv4};
    }
    return address;
}

std::optional<SocketError> set_option(Socket::Native native, int level, int name, int value) {
    if (setsockopt(native, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return last_error();
    }
    return std::nullopt;
}

}  // namespace

AcceptFailure accept_failure_of(int code) { return classify_accept_error(code); }

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept
    : m_native(std::exchange(other.m_native, invalid_native())) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        m_native = std::exchange(other.m_native, invalid_native());
    }
    return *this;
}

std::variant<Socket, SocketError> Socket::open_tcp() {
    const Native native = new_native_socket();
    if (is_invalid(native)) return last_error();
    return Socket(native);
}

bool Socket::is_open() const { return !is_invalid(m_native); }

std::optional<SocketError> Socket::set_address_reuse() {
#ifdef _WIN32
    return set_option(m_native, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
#else
    return set_option(m_native, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
}

std::optional<SocketError> Socket::set_no_delay() {
    return set_option(m_native, IPPROTO_TCP, TCP_NODELAY, 1);
}

std::optional<SocketError> Socket::bind(const std::string& ipv4, std::uint16_t port) {
    auto address = to_address(ipv4, port);
    if (auto* error = std::get_if<SocketError>(&address)) return *error;
    const auto& in = std::get<sockaddr_in>(address);
    if (::bind(m_native, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
        return last_error();
    }
    return std::nullopt;
}

std::optional<SocketError> Socket::listen(int backlog) {
    if (::listen(m_native, backlog) != 0) return last_error();
    // A connection reset between the wait and the accept must not block the whole worker.
    return set_blocking(m_native, false);
}

std::variant<Accepted, AcceptError> Socket::accept() {
    sockaddr_in peer{};
    SockLen length = sizeof peer;
    const Native native = accept_native(m_native, reinterpret_cast<sockaddr*>(&peer), &length);
    if (is_invalid(native)) {
        SocketError error = last_error();
        return AcceptError{accept_failure_of(error.code), std::move(error)};
    }
    Socket connection(native);
    if (auto error = prepare_accepted(native)) {
        return AcceptError{AcceptFailure::Transient, std::move(*error)};
    }
    return Accepted{std::move(connection), Ipv4Endpoint{dotted(peer), ntohs(peer.sin_port)}};
}

std::optional<SocketError> Socket::connect(const std::string& ipv4, std::uint16_t port) {
    auto address = to_address(ipv4, port);
    if (auto* error = std::get_if<SocketError>(&address)) return *error;
    const auto& in = std::get<sockaddr_in>(address);
    if (::connect(m_native, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
        return last_error();
    }
    return std::nullopt;
}

std::optional<SocketError> Socket::send_all(const char* data, std::size_t size) {
    while (size > 0) {
        const auto sent = send_some(m_native, data, size);
        if (sent < 0) {
            SocketError error = last_error();
            if (interrupted(error)) continue;
            return error;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return std::nullopt;
}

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
    if (waiting == 0) return std::size_t{0};
    const std::size_t wanted = static_cast<unsigned long long>(waiting) < capacity
                                   ? static_cast<std::size_t>(waiting)
                                   : capacity;
    return receive(buffer, wanted);
}

std::variant<Ipv4Endpoint, SocketError> Socket::local_endpoint() const {
    sockaddr_in address{};
    SockLen length = sizeof address;
    if (getsockname(m_native, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return last_error();
    }
    return Ipv4Endpoint{dotted(address), ntohs(address.sin_port)};
}

void Socket::shutdown_both() {
    if (is_open()) shutdown_native(m_native);
}

void Socket::close() {
    if (is_open()) close_native(std::exchange(m_native, invalid_native()));
}

std::variant<std::vector<std::size_t>, SocketError> wait_until_readable(
    const std::vector<const Socket*>& sockets, std::chrono::milliseconds limit) {
    return poll_readable(sockets, limit);
}

std::variant<std::string, SocketError> resolve_ipv4(const std::string& host) {
    auto address = first_ipv4(host);
    if (auto* error = std::get_if<SocketError>(&address)) return *error;
    return dotted(std::get<sockaddr_in>(address));
}

std::variant<std::string, SocketError> local_host_name() { return host_name_of_machine(); }

std::variant<Socket, SocketError> connect_tcp(const std::string& host, std::uint16_t port) {
    auto address = resolve_ipv4(host);
    if (auto* error = std::get_if<SocketError>(&address)) return *error;
    auto opened = Socket::open_tcp();
    if (auto* error = std::get_if<SocketError>(&opened)) return *error;
    auto& socket = std::get<Socket>(opened);
    if (auto error = socket.connect(std::get<std::string>(address), port)) return *error;
    return std::move(socket);
}
