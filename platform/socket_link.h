#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include "platform/socket.h"

// Two connected sockets that bytes cross both ways, each direction carried by a thread of its
// own, and the stop that those two threads share. The sockets close once, with the link.
class SocketLink {
  public:
    // One way across the link: received from one socket, sent on to the other.
    enum class Direction { FirstToSecond, SecondToFirst };

    // Joins two connected sockets; an error when the system has no room for what a stop needs.
    [[nodiscard]] static std::variant<std::unique_ptr<SocketLink>, SocketError> join(Socket first,
                                                                                     Socket second);

    ~SocketLink();
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    Socket& first() { return m_first; }
    Socket& second() { return m_second; }
    // The socket that a direction receives from, and the one it sends to.
    Socket& source(Direction direction);
    Socket& destination(Direction direction);

    // Receives up to `capacity` bytes from the direction's source, waiting until some arrive. 0
    // when the peer has closed or the link is stopped (stopped() tells which). One thread per
    // direction at a time.
    [[nodiscard]] std::variant<std::size_t, SocketError> receive(Direction direction, char* buffer,
                                                                 std::size_t capacity);

    // Sends every byte to the direction's destination, waiting as needed; an error when the peer
    // has gone or the link is stopped first. One thread per direction at a time.
    [[nodiscard]] std::optional<SocketError> send_all(Direction direction, const char* data,
                                                      std::size_t size);

    // Passes the end of the direction's stream on: a half-close towards the destination's peer,
    // which still may send the other way. Errors (a peer already gone) are of no interest.
    void end_sending(Direction direction);

    // Cuts every receive and send of both directions short, those waiting now and those to
    // come, whatever the peers do. Any thread, any number of times.
    void stop();
    bool stopped() const { return m_stopped.load(); }

  private:
    struct Waits;  // what the system needs to cut a waiting call short
    SocketLink(Socket first, Socket second, std::unique_ptr<Waits> waits);

    Socket m_first;
    Socket m_second;
    std::unique_ptr<Waits> m_waits;
    std::atomic<bool> m_stopped{false};
};
