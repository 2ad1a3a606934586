#include "relay/relay_worker.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "common/diagnostic.h"
#include "common/guarded.h"
#include "common/throttled_lines.h"
#include "platform/local_peer.h"
#include "platform/socket.h"
#include "relay/connection_count.h"
#include "relay/peer_text.h"
#include "relay/port_search.h"
#include "relay/relay.h"
#include "relay/relay_doors.h"

namespace {

constexpr int kListenerAttempts = 20;
constexpr std::chrono::seconds kWaitLimit{1};
constexpr std::chrono::milliseconds kOutOfDescriptorsPause{100};
// adb holds one or two connections per device; each costs three threads, so a local program
// can't make the worker start thousands.
constexpr int kMaxConnectionsPerRelay = 64;
// Connections taken from one listener per wake-up, so one flooded relay can't starve the others.
constexpr int kMaxAcceptsPerWake = 64;

// One open relay: its listener and the address it listens on, itself as its connections know it,
// the phone it leads to, its connections alive, and the worker's question whether it may carry
// one now.
struct Relay {
    Socket listener;
    std::string listening_ipv4;
    AcceptingRelay accepting;
    PhoneAddress phone;
    ConnectionCount connections;
    const std::function<bool(const std::string&)>* admits;  // the worker's deps hold it
};

// A peer at the relay's own address is this machine: a connection opened elsewhere in that
// address's name never completes, as the answer to its opening comes here. Only another peer costs
// a listing of the machine's addresses, which adb's hundreds of connections in a press would
// otherwise each make.
[[nodiscard]] bool from_this_machine(const Relay& relay, const std::string& peer_address) {
    return peer_address == relay.listening_ipv4 ||
           is_local_peer(peer_address, own_interface_addresses());
}

struct OpenListener {
    Socket listener;
    std::uint16_t port = 0;
};

[[nodiscard]] std::variant<Socket, SocketError> listen_on(const std::string& address,
                                                          std::uint16_t port, int backlog) {
    auto opened = Socket::open_tcp();
    if (auto* error = std::get_if<SocketError>(&opened)) return *error;
    Socket& listener = std::get<Socket>(opened);
    if (auto error = listener.set_address_reuse()) return *error;
    if (auto error = listener.bind(address, port)) return *error;
    if (auto error = listener.listen(backlog)) return *error;
    return std::move(listener);
}

// find_free_port tests the port on 127.0.0.1 while the relay binds the own address, so the
// bind can still fail; another port is drawn then.
[[nodiscard]] std::variant<OpenListener, SocketError> open_listener(const std::string& own_ipv4,
                                                                    int backlog) {
    SocketError last_error;
    for (int attempt = 0; attempt < kListenerAttempts; ++attempt) {
        const auto found = find_free_port();
        if (auto* error = std::get_if<SocketError>(&found)) return *error;
        const std::uint16_t port = std::get<std::uint16_t>(found);
        auto opened = listen_on(own_ipv4, port, backlog);
        if (auto* listener = std::get_if<Socket>(&opened)) {
            return OpenListener{std::move(*listener), port};
        }
        last_error = std::get<SocketError>(opened);
    }
    return last_error;
}

enum class Taken { Connection, NothingMore, ListenerBroken };

// Takes one waiting connection from a ready listener and hands it on, or closes it at once when it
// comes from another machine or the relay has its fill. Only peers on this machine reach the
// phone: the relay listens on an address other machines can reach, and whoever connects gets full
// adb control of the phone. Lines about floods go through `lines`.
[[nodiscard]] Taken take_one(Relay& relay, ThrottledLines& lines) {
    auto accepted = relay.listener.accept();
    if (auto* failure = std::get_if<AcceptError>(&accepted)) {
        switch (failure->kind) {
            case AcceptFailure::NothingWaiting:
                return Taken::NothingMore;
            case AcceptFailure::Transient:
                diag::write_line("Error accepting connection: " + failure->error.text);
                return Taken::Connection;
            case AcceptFailure::OutOfDescriptors:
                diag::write_line("Error accepting connection: " + failure->error.text);
                // The connection stays waiting, so the next wait returns at once: without a pause
                // this would spin until descriptors are free again.
                std::this_thread::sleep_for(kOutOfDescriptorsPause);
                return Taken::NothingMore;
            case AcceptFailure::ListenerBroken:
                diag::write_line("Relay " + relay.accepting.address +
                                 " closed: " + failure->error.text);
                return Taken::ListenerBroken;
        }
    }
    auto& [connection, peer] = std::get<Accepted>(accepted);
    const auto now = ThrottledLines::Clock::now();
    if (!from_this_machine(relay, peer.address)) {
        connection.close();
        lines.write("rejected " + peer.address, "Rejected connection from " + format_peer(peer),
                    now);
        return Taken::Connection;
    }
    // Before a thread or a dial: adb re-dials a detached relay four times a second, and a
    // connection closed at once fails adb's dial at once, where one held open silently would keep
    // the device in adb's list for minutes.
    const AcceptingRelay& accepting = relay.accepting;
    if ((accepting.doors != nullptr && !accepting.doors->is_open(accepting.address)) ||
        (*relay.admits && !(*relay.admits)(accepting.address))) {
        connection.close();
        lines.write("detached " + accepting.address,
                    "Relay " + accepting.address + " is detached: closed a connection from " +
                        format_peer(peer),
                    now);
        return Taken::Connection;
    }
    auto slot = relay.connections.try_take(kMaxConnectionsPerRelay);
    if (!slot) {
        connection.close();
        lines.write("full " + relay.accepting.address,
                    "Relay " + relay.accepting.address + " has " +
                        std::to_string(kMaxConnectionsPerRelay) +
                        " connections open; closed the new one from " + format_peer(peer),
                    now);
        return Taken::Connection;
    }
    // Keyed by the relay: adb dials a relay whose phone refuses about four times a second.
    diag::write_keyed_line(relay.accepting.address + " new connection",
                           "New connection from " + format_peer(peer));
    // No thread for the connection: it alone is lost. (A lambda can't name a structured binding
    // in C++17, hence the named reference.)
    run_guarded("Error handling client", [&, &client = connection] {
        start_handle_client(std::move(client), relay.phone, relay.accepting, std::move(*slot));
    });
    return Taken::Connection;
}

// Takes every connection waiting on a ready listener (up to kMaxAcceptsPerWake), so that a flood
// of refused peers can't fill the backlog that adb needs; false when the listener is broken.
[[nodiscard]] bool take_waiting(Relay& relay, ThrottledLines& lines) {
    for (int taken = 0; taken < kMaxAcceptsPerWake; ++taken) {
        switch (take_one(relay, lines)) {
            case Taken::Connection:
                break;
            case Taken::NothingMore:
                return true;
            case Taken::ListenerBroken:
                return false;
        }
    }
    return true;
}

void serve(std::vector<Relay>& relays, const std::atomic<bool>* stop) {
    ThrottledLines lines;
    while (!relays.empty()) {
        std::vector<const Socket*> listeners;
        for (const Relay& relay : relays) listeners.push_back(&relay.listener);
        auto waited = wait_until_readable(listeners, kWaitLimit);
        if (stop != nullptr && stop->load()) return;
        if (auto* error = std::get_if<SocketError>(&waited)) {
            diag::write_line("Error waiting for connections: " + error->text);
            return;
        }
        const auto& ready = std::get<std::vector<std::size_t>>(waited);
        std::vector<std::size_t> broken;
        for (std::size_t index : ready) {
            if (!take_waiting(relays[index], lines)) broken.push_back(index);
        }
        lines.flush(ThrottledLines::Clock::now());
        for (auto index = broken.rbegin(); index != broken.rend(); ++index) {
            relays.erase(relays.begin() + static_cast<std::ptrdiff_t>(*index));
        }
    }
}

}  // namespace

void start_proxy(const std::vector<RentalEntry>& entries, const std::string& token,
                 const RelayWorkerDeps& deps) {
    if (entries.empty()) return;
    const auto own_ipv4 = deps.own_ipv4();
    if (!own_ipv4) {
        diag::write_line("Own IPv4 address not found; no relay opened");
        return;
    }

    std::vector<Relay> relays;
    std::size_t position = 0;
    for (const RentalEntry& entry : entries) {
        ++position;
        if (const auto* skipped = std::get_if<SkippedRecord>(&entry)) {
            diag::write_line("Skipped rental record " + std::to_string(position) + ": " +
                             skipped->reason);
            continue;
        }
        const auto& plan = std::get<RelayPlan>(entry);
        auto opened = open_listener(*own_ipv4, deps.listen_backlog);
        if (auto* error = std::get_if<SocketError>(&opened)) {
            diag::write_line("Skipped rental record " + std::to_string(position) +
                             ": no listener could be opened: " + error->text);
            continue;
        }
        auto& listener = std::get<OpenListener>(opened);
        const std::string relay_address = *own_ipv4 + ":" + std::to_string(listener.port);
        deps.registry.add(token, relay_address);
        diag::write_line(relay_address + "  -  " + plan.phone_text);
        deps.start_connect(relay_address, plan.phone_text);
        deps.rows.append_device_row(
            DeviceRow{plan.device_name, relay_address, plan.expiry, plan.status});
        relays.push_back(Relay{std::move(listener.listener),
                               *own_ipv4,
                               AcceptingRelay{relay_address, deps.phone_unreachable, deps.doors,
                                              deps.phone_dial_limit},
                               plan.phone,
                               {},
                               &deps.admits});
    }
    serve(relays, deps.stop);
}
