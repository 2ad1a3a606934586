// A joined pair: the accepted connection, the phone connection and the two pumps between them.
#include "relay/relay.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/diagnostic.h"
#include "relay/kernel_forward.h"

namespace {

constexpr std::size_t kReceiveSize = 4096;
constexpr std::size_t kGatherReceives = 16;  // at most 64 KiB per send

// The two connections of a joined pair. Both pumps hold it; the sockets close once, when the
// last pump lets go, so neither is closed while the other pump may still use it.
struct RelayPair {
    Socket adb_side;
    Socket phone_side;
    ConnectionCount::Slot slot;
};

// The port's number when the decimal text lies in 0 to 65535.
std::optional<std::uint16_t> port_number(const std::string& decimal) {
    if (decimal.empty() || decimal.size() > 5) return std::nullopt;
    unsigned long value = 0;
    for (char digit : decimal) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(digit - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

void pump(const std::shared_ptr<RelayPair>& pair, Socket& source, Socket& destination) noexcept {
    try {
        forward_data(source, destination);
    } catch (const std::exception& error) {
        pair->adb_side.shutdown_both();
        pair->phone_side.shutdown_both();
        diag::write_line(std::string("Error in forwarding data: ") + error.what());
    } catch (...) {
        pair->adb_side.shutdown_both();
        pair->phone_side.shutdown_both();
        diag::write_line("Error in forwarding data: unknown error");
    }
}

}  // namespace

void handle_client(Socket connection, const PhoneAddress& phone, ConnectionCount::Slot slot) {
    const auto port = port_number(phone.port);
    if (!port) {
        diag::write_line("Error handling client: port must be 0-65535");
        return;
    }
    auto connected = connect_tcp(phone.host, *port);
    if (auto* error = std::get_if<SocketError>(&connected)) {
        diag::write_line("Error handling client: " + error->text);
        return;
    }
    auto pair = std::make_shared<RelayPair>(
        RelayPair{std::move(connection), std::move(std::get<Socket>(connected)), std::move(slot)});
    // adb waits for an acknowledgement after each data packet; Nagle's delay would stall it. A
    // socket that refuses an option fails its next receive or send, which the pumps report.
    pair->adb_side.set_no_delay();
    pair->phone_side.set_no_delay();
    pair->phone_side.set_keep_alive(kPhoneKeepAliveIdle, kPhoneKeepAliveInterval,
                                    kPhoneKeepAliveProbes);
    try {
        std::thread([pair] { pump(pair, pair->adb_side, pair->phone_side); }).detach();
        std::thread([pair] { pump(pair, pair->phone_side, pair->adb_side); }).detach();
    } catch (...) {
        // A pump that did start must not serve half a pair.
        pair->adb_side.shutdown_both();
        pair->phone_side.shutdown_both();
        throw;
    }
}

void start_handle_client(Socket connection, const PhoneAddress& phone, ConnectionCount::Slot slot) {
    std::thread([connection = std::move(connection), phone,
                 slot = std::move(slot)]() mutable noexcept {
        try {
            handle_client(std::move(connection), phone, std::move(slot));
        } catch (const std::exception& error) {
            diag::write_line(std::string("Error handling client: ") + error.what());
        } catch (...) {
            diag::write_line("Error handling client: unknown error");
        }
    }).detach();
}

namespace {

// Copies until the source closes or a call fails; the failure, if one. Each receive takes at
// most kReceiveSize bytes. When one comes back full, what has already arrived behind it is taken
// too, without waiting for more, and everything is sent in one go: one send and one segment per
// gathered block instead of per receive.
std::optional<SocketError> copy_data(Socket& source, Socket& destination) {
    char buffer[kGatherReceives * kReceiveSize];
    for (;;) {
        const auto received = source.receive(buffer, kReceiveSize);
        if (auto* error = std::get_if<SocketError>(&received)) return *error;
        std::size_t size = std::get<std::size_t>(received);
        if (size == 0) return std::nullopt;
        std::optional<SocketError> failure;
        std::size_t last = size;
        while (last == kReceiveSize && size + kReceiveSize <= sizeof buffer) {
            const auto more = source.receive_waiting(buffer + size, kReceiveSize);
            if (auto* error = std::get_if<SocketError>(&more)) {
                failure = *error;  // reported after the bytes already taken are sent
                break;
            }
            last = std::get<std::size_t>(more);
            size += last;
        }
        if (auto error = destination.send_all(buffer, size)) return error;
        if (failure) return failure;
    }
}

}  // namespace

void forward_data(Socket& source, Socket& destination) {
    std::optional<SocketError> failure;
    if (auto carried = forward_in_kernel(source, destination)) {
        failure = carried->failure;
    } else {
        failure = copy_data(source, destination);
    }
    if (failure) diag::write_line("Error in forwarding data: " + failure->text);
    source.shutdown_both();
    destination.shutdown_both();
}
