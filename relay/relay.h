#pragma once

#include <chrono>

#include "platform/socket.h"
#include "platform/socket_link.h"
#include "relay/connection_count.h"
#include "relay/phone_address.h"

// Keep-alive on the phone side of a pair: a phone link that died silently ends its pair after
// 60 s idle and 6 unanswered probes 10 s apart.
constexpr std::chrono::seconds kPhoneKeepAliveIdle{60};
constexpr std::chrono::seconds kPhoneKeepAliveInterval{10};
constexpr int kPhoneKeepAliveProbes = 6;

// Joins an accepted connection to a new connection to the phone (its host resolved now). On
// success two pump threads carry the bytes and the call returns at once; they hold `slot` until
// both have ended. On failure it writes "Error handling client: " and the error's text ("port must
// be 0-65535" for a phone without a port), and closes the accepted connection.
void handle_client(Socket connection, const PhoneAddress& phone, ConnectionCount::Slot slot = {});

// Runs handle_client on a new detached thread whose top frame catches everything.
void start_handle_client(Socket connection, const PhoneAddress& phone, ConnectionCount::Slot slot);

// Carries one direction of a joined pair until the source closes, an error ("Error in forwarding
// data: " and its text) or the other direction's stop; passes the source's end on to the
// destination (a half-close, so the last bytes arrive before it), then stops the link so that the
// other direction ends too, whatever its peers do. A failure that the other direction's stop
// caused is no error. Closing the sockets is left to the link's owner. The kernel carries the
// bytes where it can (forward_in_kernel); elsewhere they are copied in receives of up to 4096
// bytes.
void forward_data(SocketLink& link, SocketLink::Direction direction);
