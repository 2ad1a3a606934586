// POSIX: a shutdown of a socket wakes every call waiting on it in other threads, so the link's
// calls are the sockets' own and a stop shuts both sockets down.
#include <sys/socket.h>

#include <utility>

#include "platform/socket_link.h"

struct SocketLink::Waits {};

SocketLink::SocketLink(Socket first, Socket second, std::unique_ptr<Waits> waits)
    : m_first(std::move(first)), m_second(std::move(second)), m_waits(std::move(waits)) {}

SocketLink::~SocketLink() = default;

std::variant<std::unique_ptr<SocketLink>, SocketError> SocketLink::join(Socket first,
                                                                        Socket second) {
    return std::unique_ptr<SocketLink>(
        new SocketLink(std::move(first), std::move(second), std::make_unique<Waits>()));
}

std::variant<std::size_t, SocketError> SocketLink::receive(Direction direction, char* buffer,
                                                           std::size_t capacity) {
    return source(direction).receive(buffer, capacity);
}

std::optional<SocketError> SocketLink::send_all(Direction direction, const char* data,
                                                std::size_t size) {
    return destination(direction).send_all(data, size);
}

void SocketLink::end_sending(Direction direction) {
    ::shutdown(destination(direction).native(), SHUT_WR);
}

void SocketLink::stop() {
    // Set before the shutdowns: a call they cut short finds the link stopped.
    m_stopped = true;
    m_first.shutdown_both();
    m_second.shutdown_both();
}
