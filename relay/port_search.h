#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "platform/socket.h"

// Draws a port number uniformly from 1024 to 65535, both included.
using PortDraw = std::function<std::uint16_t()>;

// The default draw: a per-thread engine seeded from the system's random source.
[[nodiscard]] std::uint16_t draw_port_uniformly();

// Draws find_free_port makes before it gives up: with a few thousand ports taken, 64 draws all
// hitting taken ones is next to impossible.
constexpr int kMaxPortDraws = 64;

// A port for a new relay: draws until the number lies outside 5554 to 5585 (adb probes those
// ports for emulators, so a relay there would show its phone twice) and a new socket can bind to
// it on 127.0.0.1. The bind test socket is released before returning. Fails at once when no
// socket can be opened (out of descriptors), and after kMaxPortDraws draws.
[[nodiscard]] std::variant<std::uint16_t, SocketError> find_free_port(
    const PortDraw& draw = draw_port_uniformly);
