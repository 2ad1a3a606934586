/*
 * Finds a port by binding a short-lived socket to each drawn number until one succeeds. Nothing
 * holds the port afterwards, so the caller's own bind can still fail.
 */
#include "relay/port_search.h"

#include <optional>
#include <random>
#include <string>

namespace {

constexpr std::uint16_t kFirstEmulatorPort = 5554;
constexpr std::uint16_t kLastEmulatorPort = 5585;

}  // namespace

std::uint16_t draw_port_uniformly() {
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> ports(1024, 65535);
    return static_cast<std::uint16_t>(ports(engine));
}

std::variant<std::uint16_t, SocketError> find_free_port(const PortDraw& draw) {
    for (int drawn = 0; drawn < kMaxPortDraws; ++drawn) {
        const std::uint16_t port = draw();
        // A port skipped here uses up one of the draws, just as a failed bind does: 5585 is
        // skipped, 5586 is tried.
        if (port >= kFirstEmulatorPort && port <= kLastEmulatorPort) continue;
        auto opened = Socket::open_tcp();
        if (auto* error = std::get_if<SocketError>(&opened)) return *error;
        if (std::get<Socket>(opened).bind("127.0.0.1", port) == std::nullopt) return port;
    }
    return SocketError{0, "no free port found in " + std::to_string(kMaxPortDraws) + " draws"};
}
