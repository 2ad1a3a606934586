#include "relay/relay_worker.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "common/diagnostic.h"
#include "common/guarded.h"
#include "common/throttled_lines.h"
#include "platform/local_peer.h"
#include "platform/socket.h"
#include "relay/connection_count.h"
#include "relay/own_address_watch.h"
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
// How soon a relay that could not be opened on the machine's new address is tried again.
constexpr std::chrono::seconds kMoveRetry{5};

// One open relay: its listener and the address and port it listens on, itself as its
// connections know it, the plan it was opened for (the phone it leads to), its connections alive,
// the worker's question whether it may carry one now, and whether it has been opened again on the
// machine's new address.
struct Relay {
    Socket listener;
    std::string listening_ipv4;
    std::uint16_t port = 0;
    AcceptingRelay accepting;
    RelayPlan plan;
    ConnectionCount connections;
    const std::function<bool(const std::string&)>* admits;  // the worker's deps hold it
    bool moved = false;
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
// bind can still fail; another port is drawn then. A `wished_port` is tried first, once.
[[nodiscard]] std::variant<OpenListener, SocketError> open_listener(const std::string& own_ipv4,
                                                                    int backlog,
                                                                    std::uint16_t wished_port = 0) {
    if (wished_port != 0) {
        auto opened = listen_on(own_ipv4, wished_port, backlog);
        if (auto* listener = std::get_if<Socket>(&opened))
            return OpenListener{std::move(*listener), wished_port};
    }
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
        start_handle_client(std::move(client), relay.plan.phone, relay.accepting, std::move(*slot));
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

Relay make_relay(OpenListener listener, const std::string& host, const std::string& relay_address,
                 const RelayPlan& plan, const RelayWorkerDeps& deps) {
    return Relay{
        std::move(listener.listener),
        host,
        listener.port,
        AcceptingRelay{relay_address, deps.phone_unreachable, deps.doors, deps.phone_dial_limit},
        plan,
        {},
        &deps.admits};
}

// Registers a relay just opened, in the order a press does: its token's registry entry, its line,
// its attach, its table row.
void announce(const std::string& token, const std::string& relay_address, const RelayPlan& plan,
              const RelayWorkerDeps& deps, const std::function<void()>& attach) {
    deps.registry.add(token, relay_address);
    diag::write_line(relay_address + "  -  " + plan.phone_text);
    attach();
    deps.rows.append_device_row(
        DeviceRow{plan.device_name, relay_address, plan.expiry, plan.status});
}

// Opens each wanted relay again on the machine's new address, once the machine no longer has the
// one it listens on; the old relay stays open. Looked at whenever what is known of the address
// changed, and again a while after an open that failed.
class RelayMover {
  public:
    RelayMover(const std::string& token, const RelayWorkerDeps& deps)
        : m_token(token), m_deps(deps) {}

    void follow(std::vector<Relay>& relays) {
        if (m_deps.address_watch == nullptr || !m_deps.follows_address || !m_deps.moved) return;
        const KnownAddress known = m_deps.address_watch->known();
        const auto now = std::chrono::steady_clock::now();
        if (m_seen == known.changes && (!m_retry_at || now < *m_retry_at)) return;
        m_seen = known.changes;
        m_retry_at.reset();
        // Each host asked of a fresh list once a round: a press's relays share theirs.
        std::map<std::string, bool> machine_has;
        const auto still_here = [&](const std::string& host) {
            const auto asked = machine_has.find(host);
            if (asked != machine_has.end()) return asked->second;
            return machine_has[host] = m_deps.address_watch->machine_has(host);
        };
        const std::size_t opened_before = relays.size();
        for (std::size_t index = 0; index < opened_before; ++index) {
            if (relays[index].moved) continue;
            const auto home = new_home_of(relays[index].listening_ipv4, known);
            if (!home || still_here(relays[index].listening_ipv4) ||
                !m_deps.follows_address(relays[index].accepting.address))
                continue;
            // Copies: the push_back below may move the relays.
            const std::string old_address = relays[index].accepting.address;
            const RelayPlan plan = relays[index].plan;
            auto opened = open_listener(*home, m_deps.listen_backlog, relays[index].port);
            if (auto* error = std::get_if<SocketError>(&opened)) {
                // Tried again every few seconds for as long as it fails.
                diag::write_keyed_line(old_address + " not opened again",
                                       "Relay " + old_address + " can't be opened again on " +
                                           *home + ": " + error->text);
                m_retry_at = now + kMoveRetry;
                continue;
            }
            auto& listener = std::get<OpenListener>(opened);
            const std::string new_address = *home + ":" + std::to_string(listener.port);
            relays[index].moved = true;
            announce(m_token, new_address, plan, m_deps,
                     [&] { m_deps.moved(old_address, new_address); });
            relays.push_back(make_relay(std::move(listener), *home, new_address, plan, m_deps));
        }
    }

  private:
    const std::string& m_token;
    const RelayWorkerDeps& m_deps;
    std::optional<std::uint64_t> m_seen;  // the changes looked at; nothing: none yet
    std::optional<std::chrono::steady_clock::time_point> m_retry_at;
};

void serve(std::vector<Relay>& relays, const std::atomic<bool>* stop, RelayMover& mover) {
    ThrottledLines lines;
    while (!relays.empty()) {
        mover.follow(relays);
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
        announce(token, relay_address, plan, deps,
                 [&] { deps.start_connect(relay_address, plan.phone_text); });
        relays.push_back(make_relay(std::move(listener), *own_ipv4, relay_address, plan, deps));
    }
    RelayMover mover(token, deps);
    serve(relays, deps.stop, mover);
}
