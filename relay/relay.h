#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/socket.h"
#include "platform/socket_link.h"
#include "relay/connection_count.h"
#include "relay/phone_address.h"

// Keep-alive on the phone side of a pair: a phone link that died silently ends its pair after
// 60 s idle and 6 unanswered probes 10 s apart.
constexpr std::chrono::seconds kPhoneKeepAliveIdle{60};
constexpr std::chrono::seconds kPhoneKeepAliveInterval{10};
constexpr int kPhoneKeepAliveProbes = 6;

// The relay that accepted a connection: its address, which keys the relay's lines in
// talvero.log, and whom to tell when the connection can't reach the phone (may be empty).
struct AcceptingRelay {
    std::string address;
    std::function<void(const std::string& relay_address)> phone_unreachable;
};

// Joins an accepted connection to a new connection to the phone (its host resolved now). On
// success two pump threads carry the bytes and the call returns at once; they hold `slot` until
// both have ended. When the phone can't be reached it writes "Error handling client: " and the
// error's text ("port must be 0-65535" for a phone without a port) as a line keyed by the relay,
// closes the accepted connection, then tells `relay.phone_unreachable`.
void handle_client(Socket connection, const PhoneAddress& phone, const AcceptingRelay& relay,
                   ConnectionCount::Slot slot = {});

// Does what handle_client does on a new detached thread whose top frame catches everything; that
// thread then carries the adb-to-phone direction itself, so a pair costs one thread start less.
void start_handle_client(Socket connection, const PhoneAddress& phone, AcceptingRelay relay,
                         ConnectionCount::Slot slot);

// Carries one direction of a joined pair until the source closes, an error ("Error in forwarding
// data: " and its text) or the other direction's stop; passes the source's end on to the
// destination (a half-close, so the last bytes arrive before it), then stops the link so that the
// other direction ends too, whatever its peers do. A failure that the other direction's stop
// caused is no error. Closing the sockets is left to the link's owner. The kernel carries the
// bytes where it can (forward_in_kernel); elsewhere they are copied in receives of up to 4096
// bytes. The error line is keyed by `relay_address` (diag::write_keyed_line).
void forward_data(SocketLink& link, SocketLink::Direction direction,
                  const std::string& relay_address = "");
