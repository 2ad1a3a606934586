#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/socket.h"

// Draws a port number uniformly from 1024 to 65535, both included.
using PortDraw = std::function<std::uint16_t()>;

// The default draw: a per-thread engine seeded from the system's random source.
std::uint16_t draw_port_uniformly();

// Draws find_free_port makes before it gives up: with a few thousand ports taken, 64 draws all
// hitting taken ones is next to impossible.
constexpr int kMaxPortDraws = 64;

// A port for a new relay: draws until the number lies outside 5554 to 5585 (adb probes those
// ports for emulators, so a relay there would show its phone twice) and a new socket can bind to
// it on 127.0.0.1. The bind test socket is released before returning. Fails at once when no
// socket can be opened (out of descriptors), and after kMaxPortDraws draws.
std::variant<std::uint16_t, SocketError> find_free_port(const PortDraw& draw = draw_port_uniformly);

// A phone's address as its rental record gives it. `port` is decimal digits, optionally after a
// minus sign, and is not range-checked: a port outside 0 to 65535 fails at each connection.
struct PhoneAddress {
    std::string host;
    std::string port;
};

// A peer as the diagnostic lines show it: ('127.0.0.1', 51234).
std::string format_peer(const Ipv4Endpoint& peer);

// The connections alive on one relay, each from its accept until both its pumps have ended.
// Copies count together; safe from any thread.
class ConnectionCount {
  public:
    // Held by a connection while it lives; the count drops when the last copy goes.
    using Slot = std::shared_ptr<void>;

    // A slot when fewer than `limit` connections are alive, else nothing.
    std::optional<Slot> try_take(int limit);

  private:
    std::shared_ptr<std::atomic<int>> m_alive = std::make_shared<std::atomic<int>>(0);
};

// Keep-alive on the phone side of a pair: a phone link that died silently ends its pair after
// 60 s idle and 6 unanswered probes 10 s apart.
constexpr std::chrono::seconds kPhoneKeepAliveIdle{60};
constexpr std::chrono::seconds kPhoneKeepAliveInterval{10};
constexpr int kPhoneKeepAliveProbes = 6;

// Joins an accepted connection to a new connection to the phone (its host resolved now). On
// success two pump threads carry the bytes and the call returns at once; they hold `slot` until
// both have ended. On failure it writes "Error handling client: " and the error's text, and
// closes the accepted connection.
void handle_client(Socket connection, const PhoneAddress& phone, ConnectionCount::Slot slot = {});

// Runs handle_client on a new detached thread whose top frame catches everything.
void start_handle_client(Socket connection, const PhoneAddress& phone, ConnectionCount::Slot slot);

// Copies one direction of a joined pair in receives of up to 4096 bytes, until the source closes
// or an error ("Error in forwarding data: " and its text), then shuts down both sockets so that
// the other direction stops too. Closing them is left to the pair's owner.
void forward_data(Socket& source, Socket& destination);
