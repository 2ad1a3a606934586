#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/socket.h"

// Draws a port number uniformly from 1024 to 65535, both included.
using PortDraw = std::function<std::uint16_t()>;

// The default draw: a per-thread engine seeded from the system's random source.
std::uint16_t draw_port_uniformly();

// A port for a new relay: draws until the number lies outside 5554 to 5585 (adb probes those
// ports for emulators, so a relay there would show its phone twice) and a new socket can bind to
// it on 127.0.0.1. The bind test socket is released before returning.
std::uint16_t find_free_port(const PortDraw& draw = draw_port_uniformly);

// A phone's address as its rental record gives it. `port` is decimal digits, optionally after a
// minus sign, and is not range-checked: a port outside 0 to 65535 fails at each connection.
struct PhoneAddress {
    std::string host;
    std::string port;
};

// A peer as the diagnostic lines show it: ('127.0.0.1', 51234).
std::string format_peer(const Ipv4Endpoint& peer);

// Joins an accepted connection to a new connection to the phone (its host resolved now). On
// success two pump threads carry the bytes and the call returns at once. On failure it writes
// "Error handling client: " and the error's text, and closes the accepted connection.
void handle_client(Socket connection, const PhoneAddress& phone);

// Runs handle_client on a new detached thread whose top frame catches everything.
void start_handle_client(Socket connection, const PhoneAddress& phone);

// Copies one direction of a joined pair in receives of up to 4096 bytes, until the source closes
// or an error ("Error in forwarding data: " and its text), then shuts down both sockets so that
// the other direction stops too. Closing them is left to the pair's owner.
void forward_data(Socket& source, Socket& destination);
