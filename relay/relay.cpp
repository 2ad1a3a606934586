// A joined pair: the accepted connection, the phone connection and the two pumps between them.
#include "relay/relay.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/diagnostic.h"
#include "common/guarded.h"
#include "relay/kernel_forward.h"
#include "relay/relay_doors.h"

namespace {

constexpr std::size_t kReceiveSize = 4096;
constexpr std::size_t kGatherReceives = 16;  // at most 64 KiB per send

using Direction = SocketLink::Direction;

// A joined pair: its two connections, its slot and its place among its relay's pairs. Both pumps
// hold it; the sockets close once, when the last pump lets go, so neither is closed while the
// other pump may still use it. The passage goes first, the slot last, after both sockets have
// closed.
struct RelayPair {
    ConnectionCount::Slot slot;
    std::unique_ptr<SocketLink> link;
    std::string relay_address;                   // keys its lines
    std::optional<RelayDoors::Passage> passage;  // none when the relay has no doors
};

void pump(const std::shared_ptr<RelayPair>& pair, Direction direction) noexcept {
    if (!run_guarded("Error in forwarding data",
                     [&] { forward_data(*pair->link, direction, pair->relay_address); })) {
        // forward_data did not get to stop the pair: the other direction must end too.
        pair->link->stop();
    }
}

// adb dials a relay whose phone refuses again about four times a second for as long as it stays
// down: the line is keyed by the relay so that talvero.log keeps one a minute of it. adb's
// connection closes before the hook runs, so whatever the hook does, adb is not kept waiting.
void report_unreachable(Socket& connection, const AcceptingRelay& relay, const std::string& reason,
                        std::chrono::steady_clock::time_point dial_began) {
    diag::write_keyed_line(relay.address + " client error", "Error handling client: " + reason);
    connection.close();
    if (relay.phone_unreachable) relay.phone_unreachable(relay.address, dial_began);
}

// Sets the phone side of a new pair to notice a dead path (relay.h). A system without a
// retransmission limit (Wine 8 refuses TCP_MAXRT) keeps its own, and one line says so, once.
void watch_phone_path(Socket& phone_side) {
    // Dropped: a connected socket refuses these when it is unusable, and its next receive or send
    // fails, which the pumps report; a pair is carried without them all the same.
    static_cast<void>(phone_side.set_keep_alive(kPhoneKeepAliveIdle, kPhoneKeepAliveInterval,
                                                kPhoneKeepAliveProbes));
    if (auto refused = phone_side.set_retransmission_limit(kPhoneRetransmissionLimit)) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            diag::write_line("Phone connections keep the system's retransmission limit: " +
                             refused->text);
        }
    }
}

}  // namespace

namespace {

// Joins an accepted connection to a new connection to the phone, its sockets set for adb; nothing
// when the phone can't be reached (reported as handle_client says).
[[nodiscard]] std::shared_ptr<RelayPair> join_phone(Socket connection, const PhoneAddress& phone,
                                                    const AcceptingRelay& relay,
                                                    ConnectionCount::Slot slot) {
    if (!phone.port) {
        report_unreachable(connection, relay, "port must be 0-65535",
                           std::chrono::steady_clock::now());
        return nullptr;
    }
    const auto dial_began = std::chrono::steady_clock::now();
    auto connected = connect_tcp(phone.host, *phone.port, relay.dial_limit);
    if (auto* error = std::get_if<SocketError>(&connected)) {
        report_unreachable(connection, relay, error->text, dial_began);
        return nullptr;
    }
    auto joined = SocketLink::join(std::move(connection), std::move(std::get<Socket>(connected)));
    if (auto* error = std::get_if<SocketError>(&joined)) {
        diag::write_keyed_line(relay.address + " client error",
                               "Error handling client: " + error->text);
        return nullptr;
    }
    auto pair = std::make_shared<RelayPair>(
        RelayPair{std::move(slot), std::move(std::get<std::unique_ptr<SocketLink>>(joined)),
                  relay.address, std::nullopt});
    Socket& adb_side = pair->link->first();
    Socket& phone_side = pair->link->second();
    // adb waits for an acknowledgement after each data packet; Nagle's delay would stall it.
    // Dropped: a connected socket refuses the option when it is unusable, and its next receive
    // or send fails, which the pumps report; a pair without it is only slower.
    static_cast<void>(adb_side.set_no_delay());
    static_cast<void>(phone_side.set_no_delay());
    watch_phone_path(phone_side);
    if (relay.doors == nullptr) return pair;
    // Last, once nothing but the pumps is left to touch the sockets: from here a close() of the
    // door may stop the link on another thread. The doors hold the link through the pair, so a
    // stop never meets a link that is going.
    pair->passage =
        relay.doors->enter(relay.address, std::shared_ptr<SocketLink>(pair, pair->link.get()));
    if (!pair->passage) {
        // The door closed while the phone was dialled: nothing of adb's reaches the phone.
        pair->link->stop();
        diag::write_keyed_line(relay.address + " detached",
                               "Relay " + relay.address +
                                   " is detached: closed a connection whose phone answered after "
                                   "its door closed");
        return nullptr;
    }
    return pair;
}

// Starts one direction's pump on a thread of its own.
void start_pump(const std::shared_ptr<RelayPair>& pair, Direction direction) {
    try {
        std::thread([pair, direction] { pump(pair, direction); }).detach();
    } catch (...) {
        // Not a guard: stops a half-started pair, then passes the failure on to the caller.
        pair->link->stop();
        throw;
    }
}

}  // namespace

void handle_client(Socket connection, const PhoneAddress& phone, const AcceptingRelay& relay,
                   ConnectionCount::Slot slot) {
    const auto pair = join_phone(std::move(connection), phone, relay, std::move(slot));
    if (!pair) return;
    start_pump(pair, Direction::SecondToFirst);
    start_pump(pair, Direction::FirstToSecond);
}

void start_handle_client(Socket connection, const PhoneAddress& phone, AcceptingRelay relay,
                         ConnectionCount::Slot slot) {
    // The handler's thread goes on as the adb-to-phone pump: a farm's press joins hundreds of
    // pairs, and a thread start is most of what a join costs the program.
    std::thread([connection = std::move(connection), phone, relay = std::move(relay),
                 slot = std::move(slot)]() mutable noexcept {
        std::shared_ptr<RelayPair> pair;
        run_guarded("Error handling client", [&] {
            auto joined = join_phone(std::move(connection), phone, relay, std::move(slot));
            if (!joined) return;
            start_pump(joined, Direction::SecondToFirst);
            pair = std::move(joined);
        });
        if (pair) pump(pair, Direction::FirstToSecond);
    }).detach();
}

namespace {

// Copies until the source closes, the pair is stopped or a call fails; the failure, if one. Each
// receive takes at most kReceiveSize bytes. When one comes back full, what has already arrived
// behind it is taken too, without waiting for more, and everything is sent in one go: one send and
// one segment per gathered block instead of per receive.
[[nodiscard]] std::optional<SocketError> copy_data(SocketLink& link, Direction direction) {
    Socket& source = link.source(direction);
    char buffer[kGatherReceives * kReceiveSize];
    for (;;) {
        const auto received = link.receive(direction, buffer, kReceiveSize);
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
        if (auto error = link.send_all(direction, buffer, size)) return error;
        if (failure) return failure;
    }
}

}  // namespace

void forward_data(SocketLink& link, Direction direction, const std::string& relay_address) {
    std::optional<SocketError> failure;
    if (auto carried = forward_in_kernel(link.source(direction), link.destination(direction))) {
        failure = carried->failure;
    } else {
        failure = copy_data(link, direction);
    }
    // A call that the other direction's stop cut short is the pair's end, not an error.
    if (!link.stopped()) {
        if (failure) {
            diag::write_keyed_line(relay_address + " forwarding error",
                                   "Error in forwarding data: " + failure->text);
        } else {
            link.end_sending(direction);
        }
    }
    link.stop();
}
