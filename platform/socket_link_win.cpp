// Windows: shutdown() does not wake a recv() or send() blocked in another thread (Microsoft's
// shutdown page), so the link's calls are overlapped: each waits on its own completion and on the
// link's stop event, and a stop cancels the call (CancelIoEx) and waits for the cancel to finish.
// After a cancel Microsoft leaves further use of a socket undefined but its closesocket; a
// stopped link makes no call but end_sending before its sockets close. No SD_RECEIVE is ever
// sent: Windows answers later data on such a socket with a reset, which can drop bytes in flight.
#include "platform/socket_link.h"

// windows.h after winsock2.h (socket_native.h).
// clang-format off
#include "platform/socket_native.h"
#include <windows.h>
// clang-format on

#include <utility>

using socket_native::error_from_code;
using socket_native::last_error;

// Named, not anonymous: SocketLink::Waits holds them.
namespace link_events {

// A manual-reset event, closed once with its owner.
class Event {
  public:
    Event() : m_handle(WSACreateEvent()) {}
    ~Event() {
        if (is_valid()) WSACloseEvent(m_handle);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool is_valid() const { return m_handle != WSA_INVALID_EVENT; }
    WSAEVENT handle() const { return m_handle; }

  private:
    WSAEVENT m_handle;
};

}  // namespace link_events

namespace {

using link_events::Event;

// Calls larger than this are split: WSABUF lengths are 32-bit.
constexpr std::size_t kLargestCall = 0x40000000u;

// Starts one overlapped call with `start` (given the WSAOVERLAPPED to use) and waits until it
// completes or `stop` is set; a stop cancels it. Either way it returns only once the system is done
// with the call's buffer and WSAOVERLAPPED: the bytes moved or the call's error.
template <typename Start>
[[nodiscard]] std::variant<DWORD, SocketError> overlapped_call(SOCKET socket, const Event& done,
                                                               const Event& stop, Start start) {
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = done.handle();
    WSAResetEvent(done.handle());  // a call that completed at once left it set
    if (start(&overlapped) == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        if (code != WSA_IO_PENDING) return error_from_code(code);
        const WSAEVENT events[] = {done.handle(), stop.handle()};
        const DWORD woken = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
        // Stopped (or the wait failed): cancel. A call that completed meanwhile keeps its result.
        if (woken != WSA_WAIT_EVENT_0) CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
    }
    DWORD moved = 0;
    DWORD flags = 0;
    if (!WSAGetOverlappedResult(socket, &overlapped, &moved, TRUE, &flags)) return last_error();
    return moved;
}

}  // namespace

struct SocketLink::Waits {
    link_events::Event stop;
    link_events::Event done[2];  // each direction's call in progress

    bool is_valid() const { return stop.is_valid() && done[0].is_valid() && done[1].is_valid(); }
    const Event& done_of(Direction direction) const {
        return done[direction == Direction::FirstToSecond ? 0 : 1];
    }
};

SocketLink::SocketLink(Socket first, Socket second, std::unique_ptr<Waits> waits)
    : m_first(std::move(first)), m_second(std::move(second)), m_waits(std::move(waits)) {}

SocketLink::~SocketLink() = default;

std::variant<std::unique_ptr<SocketLink>, SocketError> SocketLink::join(Socket first,
                                                                        Socket second) {
    auto waits = std::make_unique<Waits>();
    if (!waits->is_valid()) return last_error();
    return std::unique_ptr<SocketLink>(
        new SocketLink(std::move(first), std::move(second), std::move(waits)));
}

std::variant<std::size_t, SocketError> SocketLink::receive(Direction direction, char* buffer,
                                                           std::size_t capacity) {
    if (stopped()) return std::size_t{0};
    const SOCKET socket = source(direction).native();
    WSABUF part{static_cast<ULONG>(capacity < kLargestCall ? capacity : kLargestCall), buffer};
    DWORD flags = 0;
    auto received = overlapped_call(
        socket, m_waits->done_of(direction), m_waits->stop, [&](WSAOVERLAPPED* overlapped) {
            return WSARecv(socket, &part, 1, nullptr, &flags, overlapped, nullptr);
        });
    if (auto* error = std::get_if<SocketError>(&received)) {
        if (stopped()) return std::size_t{0};
        return *error;
    }
    return static_cast<std::size_t>(std::get<DWORD>(received));
}

std::optional<SocketError> SocketLink::send_all(Direction direction, const char* data,
                                                std::size_t size) {
    const SOCKET socket = destination(direction).native();
    while (size > 0) {
        if (stopped()) return error_from_code(WSA_OPERATION_ABORTED);
        WSABUF part{static_cast<ULONG>(size < kLargestCall ? size : kLargestCall),
                    const_cast<char*>(data)};  // WSABUF is for both ways; WSASend only reads
        auto sent = overlapped_call(
            socket, m_waits->done_of(direction), m_waits->stop, [&](WSAOVERLAPPED* overlapped) {
                return WSASend(socket, &part, 1, nullptr, 0, overlapped, nullptr);
            });
        if (auto* error = std::get_if<SocketError>(&sent)) return *error;
        const DWORD moved = std::get<DWORD>(sent);
        // A send completes with every byte or fails; none sent and no error would loop forever.
        if (moved == 0) return error_from_code(WSAECONNABORTED);
        data += moved;
        size -= moved;
    }
    return std::nullopt;
}

void SocketLink::end_sending(Direction direction) {
    shutdown(destination(direction).native(), SD_SEND);
}

void SocketLink::stop() {
    // Set before the event: a call the event cuts short finds the link stopped.
    m_stopped = true;
    WSASetEvent(m_waits->stop.handle());
}
