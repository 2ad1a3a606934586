// The Winsock half of the socket layer (see socket_native.h).
#include "platform/socket_native.h"

// windows.h after winsock2.h (socket_native.h).
// clang-format off
#include <windows.h>
#include <mstcpip.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <memory>

#include "common/diagnostic.h"
#include "platform/dial_retransmission.h"
#include "platform/windows_text.h"

namespace {

// Winsock needs one start-up per process before any other call; it is never cleaned up
// because sockets live until the process ends.
void start_winsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

struct AddressListDeleter {
    void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};

}  // namespace

namespace socket_native {

SocketError error_from_code(int code) {
    return SocketError{code, windows_error_text(static_cast<unsigned long>(code))};
}

SocketError last_error() { return error_from_code(WSAGetLastError()); }

Socket::Native new_socket() {
    start_winsock();
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool is_invalid(Socket::Native native) { return native == INVALID_SOCKET; }

void close(Socket::Native native) { closesocket(native); }

void shutdown_both(Socket::Native native) { shutdown(native, SD_BOTH); }

std::optional<SocketError> set_blocking(Socket::Native native, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (ioctlsocket(native, FIONBIO, &non_blocking) != 0) return last_error();
    return std::nullopt;
}

// Accepted sockets inherit the listener's non-blocking mode and its inheritability. Clearing the
// inherit flag is best effort: under some network filters (layered service providers) a socket
// is no kernel handle and the call fails, yet no child gets it anyway, since the listener was
// made with WSA_FLAG_NO_HANDLE_INHERIT and each child inherits only the handles its list names.
std::optional<SocketError> prepare_accepted(Socket::Native native) {
    SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0);
    return set_blocking(native, true);
}

Socket::Native accept(Socket::Native listener, sockaddr* address, SockLen* length) {
    return ::accept(listener, address, length);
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

long long send_some(Socket::Native native, const char* data, std::size_t size) {
    const std::size_t chunk = size > 0x40000000u ? 0x40000000u : size;
    return send(native, data, static_cast<int>(chunk), 0);
}

long long receive_some(Socket::Native native, char* buffer, std::size_t capacity) {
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
    std::vector<WSAPOLLFD> entries = poll_entries<WSAPOLLFD>(sockets, POLLRDNORM);
    const int count = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()),
                              static_cast<INT>(limit.count()));
    if (count == SOCKET_ERROR) return last_error();
    return indexes_with_events(entries);
}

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

int address_reuse_option() { return SO_EXCLUSIVEADDRUSE; }

std::optional<SocketError> set_keep_alive(Socket::Native native, std::chrono::seconds idle,
                                          std::chrono::seconds interval, int probes) {
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(idle.count() * 1000);
    settings.keepaliveinterval = static_cast<ULONG>(interval.count() * 1000);
    DWORD returned = 0;
    if (WSAIoctl(native, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
                 nullptr, nullptr) != 0) {
        return last_error();
    }
    // TCP_KEEPCNT (16), which mingw-w64's headers lack: only Windows 10 1703 and newer know it,
    // older ones keep their 10 probes, so a refusal is no error.
    constexpr int kTcpKeepCount = 16;
    const DWORD count = static_cast<DWORD>(probes);
    setsockopt(native, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&count),
               sizeof count);
    return std::nullopt;
}

// ws2ipdef.h's TCP_MAXRT, which mingw-w64's headers lack: a DWORD of seconds.
constexpr int kTcpMaxRetransmissionTime = 5;

std::optional<SocketError> set_retransmission_limit(Socket::Native native,
                                                    std::chrono::seconds limit) {
    const DWORD seconds = static_cast<DWORD>(limit.count());
    if (setsockopt(native, IPPROTO_TCP, kTcpMaxRetransmissionTime,
                   reinterpret_cast<const char*>(&seconds), sizeof seconds) != 0) {
        return last_error();
    }
    return std::nullopt;
}

// The dial's initial retransmission parameters, and why those numbers, are dial_retransmission's
// (dial_retransmission.cpp). A system without the control code (before Windows 8; Wine 8 refuses
// it) or that refuses it (the page names WSAEACCES and WSAEOPNOTSUPP) keeps its own: its SYN
// retries and its initial time-out. One line says so, once; the dial goes on.
void prepare_dial(Socket::Native native, std::chrono::milliseconds limit) {
    static_assert(no_syn_retransmissions == TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS);
    const DialRetransmission wanted = dial_retransmission(limit);
    TCP_INITIAL_RTO_PARAMETERS parameters{};
    parameters.Rtt = wanted.rtt_ms;
    parameters.MaxSynRetransmissions = wanted.max_syn_retransmissions;
    DWORD returned = 0;
    if (WSAIoctl(native, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned,
                 nullptr, nullptr) == 0) {
        return;
    }
    static std::atomic<bool> told{false};
    const SocketError error = last_error();
    if (!told.exchange(true)) {
        diag::write_line(
            "Dials to phones keep the system's SYN retries (a refused dial takes about 2 s) and "
            "its initial time-out: SIO_TCP_INITIAL_RTO not taken: " +
            error.text);
    }
}

std::optional<SocketError> start_connect(Socket::Native native, const sockaddr_in& address) {
    if (connect(native, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return std::nullopt;
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
    return last_error();
}

// select, not WSAPoll: WSAPoll reports no failed connect on Windows before 10 2004. A connect
// that failed marks the socket in the except set, one that succeeded in the write set.
std::variant<bool, SocketError> wait_connect_ended(Socket::Native native,
                                                   std::chrono::milliseconds limit) {
    fd_set writable{};
    writable.fd_count = 1;
    writable.fd_array[0] = native;
    fd_set failed = writable;
    const auto count = limit.count() > 0 ? limit.count() : 0;
    timeval wait{};
    wait.tv_sec = static_cast<long>(count / 1000);
    wait.tv_usec = static_cast<long>((count % 1000) * 1000);
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return last_error();
    return ready > 0;
}

std::optional<SocketError> connect_outcome(Socket::Native native) {
    int code = 0;
    int size = sizeof code;
    if (getsockopt(native, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0) {
        return last_error();
    }
    if (code != 0) return error_from_code(code);
    return std::nullopt;
}

bool gave_up_waiting(const SocketError& error) { return error.code == WSAETIMEDOUT; }

int timed_out_code() { return WSAETIMEDOUT; }

}  // namespace socket_native
