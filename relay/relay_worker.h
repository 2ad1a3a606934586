#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "relay/device_registry.h"
#include "relay/device_row_sink.h"
#include "relay/relay_plan.h"

// The relay worker (start_proxy): opens the relays of one token's rental list, serves their
// connections, and opens its wanted relays again when the machine's address changes.

class OwnAddressWatch;
class RelayDoors;

// What a relay worker reaches outside itself.
struct RelayWorkerDeps {
    // This machine's own IPv4 address (own_ipv4_address in the program; tests give 127.0.0.1).
    std::function<std::optional<std::string>()> own_ipv4;
    DeviceRegistry& registry;
    DeviceRowSink& rows;
    // Attaches adb to a relay leading to `phone_text` (the plan's "host:port"); expected to start
    // Connect_Device on a new thread and return at once.
    std::function<void(const std::string& relay_address, const std::string& phone_text)>
        start_connect;
    // Tests only: when set, serving ends and the listeners close (checked after each 1 s wait).
    const std::atomic<bool>* stop = nullptr;
    // The listeners' backlog: a few places for adb. Tests of a flood that must outpace the worker
    // raise it, as with five places the kernel drops the flood's surplus handshakes.
    int listen_backlog = 5;
    // Told, from the connection's thread, each time a connection adb made to `relay_address`
    // could not reach the phone (refused, unreachable, timed out, no port), with when that
    // connection's dial began (relay.h's PhoneUnreachable); may be empty.
    std::function<void(const std::string& relay_address,
                       std::chrono::steady_clock::time_point dial_began)>
        phone_unreachable = nullptr;
    // Whether each relay's door is open, and the pairs each carries (relay_doors.h): the
    // program's one, which outlives the worker. nullptr: every door is open.
    RelayDoors* doors = nullptr;
    // Asked, through an open door, for each connection adb makes: whether the relay may carry it
    // now (it is still wanted, or an earlier press's relay that is not yet let go). A relay that
    // stopped being wanted without a detach of its own (adb did not list it when that happened)
    // has no closed door, yet takes no connection. Empty: every relay may.
    std::function<bool(const std::string& relay_address)> admits = nullptr;
    // How long a connection's dial to the phone may take: adb's own limit; tests shorten it.
    std::chrono::milliseconds phone_dial_limit = kDialTimeLimit;
    // The own address as the program follows it (own_address_watch.h), the program's one, which
    // outlives the worker; nullptr: every relay stays where it opened.
    const OwnAddressWatch* address_watch = nullptr;
    // Asked before a relay is opened again on the machine's new address: whether it is wanted.
    std::function<bool(const std::string& relay_address)> follows_address = nullptr;
    // Told that `old_relay`'s phone is reached through `new_relay` from now on, on the machine's
    // new address; expected to start its attach on another thread and return at once.
    std::function<void(const std::string& old_relay, const std::string& new_relay)> moved = nullptr;
};

// The relay worker for one token's rental list. Opens one relay per plan (registry entry,
// diagnostic line, connect command, table row, in that order) and writes a line for each skipped
// record, numbered by its place in the list, then serves every relay's connections: a connection
// to a relay whose door is closed, or that `admits` turns away, is closed at once, before any
// dial, with a line (at most one a minute per relay) saying so. Once the machine no longer has the
// address a relay listens on and the relay is wanted (`follows_address`), the relay is opened
// again on the own address (`address_watch`), on its port when that is free there, and announced
// as a press does (registry entry, line, `moved` in place of the connect, row); the old one stays
// open. When opening fails, a line, and another try a few seconds later. Returns at once when there
// are no entries; otherwise only when every listener has broken or `stop` is set. What it throws
// (no more than running out of memory) is left to the thread's top frame.
void start_proxy(const std::vector<RentalEntry>& entries, const std::string& token,
                 const RelayWorkerDeps& deps);
