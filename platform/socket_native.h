#pragma once

// The few socket calls that differ between Winsock and POSIX, for the socket layer's own files
// (socket.cpp, socket_link_win.cpp) only: one implementation in socket_posix.cpp, one in
// socket_win.cpp.

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/socket.h"

namespace socket_native {

#ifdef _WIN32
using SockLen = int;
#else
using SockLen = socklen_t;
#endif

// The error with the system's own text for `code`, on one line.
[[nodiscard]] SocketError error_from_code(int code);
// The calling thread's last socket error.
[[nodiscard]] SocketError last_error();

// A new IPv4 TCP socket that no child process inherits; invalid on failure.
[[nodiscard]] Socket::Native new_socket();
[[nodiscard]] bool is_invalid(Socket::Native native);
void close(Socket::Native native);
void shutdown_both(Socket::Native native);
[[nodiscard]] std::optional<SocketError> set_blocking(Socket::Native native, bool blocking);
// The socket option that gives a listener its port (exclusively on Windows).
int address_reuse_option();
// TCP keep-alive with its timing (see Socket::set_keep_alive).
[[nodiscard]] std::optional<SocketError> set_keep_alive(Socket::Native native,
                                                        std::chrono::seconds idle,
                                                        std::chrono::seconds interval, int probes);
// Ends the connection when sent data stays unacknowledged for `limit`.
[[nodiscard]] std::optional<SocketError> set_retransmission_limit(Socket::Native native,
                                                                  std::chrono::seconds limit);

// Readies a new socket for a dial of at most `limit` before its connect: on Windows a reset ends
// the dial without the system's retries and a SYN-ACK within `limit` is taken
// (dial_retransmission.h; a line once if the system refuses that); nothing on POSIX.
void prepare_dial(Socket::Native native, std::chrono::milliseconds limit);
// Starts connecting a non-blocking socket: nothing when connected or under way, else the error.
[[nodiscard]] std::optional<SocketError> start_connect(Socket::Native native,
                                                       const sockaddr_in& address);
// Waits at most `limit` for a started connect to end; whether it ended (its outcome is then
// connect_outcome's), false when the time ran out.
[[nodiscard]] std::variant<bool, SocketError> wait_connect_ended(Socket::Native native,
                                                                 std::chrono::milliseconds limit);
// The outcome of a connect that has ended: nothing when connected, else its error (SO_ERROR).
[[nodiscard]] std::optional<SocketError> connect_outcome(Socket::Native native);
// Whether a dial ended because the system itself stopped waiting for an answer.
[[nodiscard]] bool gave_up_waiting(const SocketError& error);
// The system's code for a timed-out connection (ETIMEDOUT, WSAETIMEDOUT).
int timed_out_code();

// Accepts one connection; the result is close-on-exec. prepare_accepted then makes it blocking
// and not inheritable where accept doesn't.
[[nodiscard]] Socket::Native accept(Socket::Native listener, sockaddr* address, SockLen* length);
[[nodiscard]] std::optional<SocketError> prepare_accepted(Socket::Native native);
[[nodiscard]] AcceptFailure classify_accept_error(int code);

// Whether a call failed only because a signal interrupted it (retried).
[[nodiscard]] bool interrupted(const SocketError& error);
// One send or receive call; negative on error.
[[nodiscard]] long long send_some(Socket::Native native, const char* data, std::size_t size);
[[nodiscard]] long long receive_some(Socket::Native native, char* buffer, std::size_t capacity);
// Bytes that a receive would return at once, or -1 on error.
[[nodiscard]] long long bytes_waiting(Socket::Native native);

// Indexes of the sockets readable within `limit` (none when the time ran out).
[[nodiscard]] std::variant<std::vector<std::size_t>, SocketError> poll_readable(
    const std::vector<const Socket*>& sockets, std::chrono::milliseconds limit);

// The poll entries (pollfd or WSAPOLLFD, alike but for their names) asking each socket, in order,
// for `events`.
template <typename PollEntry>
[[nodiscard]] std::vector<PollEntry> poll_entries(const std::vector<const Socket*>& sockets,
                                                  short events) {
    std::vector<PollEntry> entries(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        entries[i].fd = sockets[i]->native();
        entries[i].events = events;
        entries[i].revents = 0;
    }
    return entries;
}

// Indexes of the poll entries that came back with an event.
template <typename PollEntry>
[[nodiscard]] std::vector<std::size_t> indexes_with_events(const std::vector<PollEntry>& entries) {
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents != 0) ready.push_back(i);
    }
    return ready;
}

// The first IPv4 address of `host`.
[[nodiscard]] std::variant<sockaddr_in, SocketError> first_ipv4(const std::string& host);
// This machine's host name.
[[nodiscard]] std::variant<std::string, SocketError> host_name_of_machine();

}  // namespace socket_native
