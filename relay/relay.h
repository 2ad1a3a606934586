#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/socket.h"
#include "platform/socket_link.h"
#include "relay/connection_count.h"
#include "relay/phone_address.h"

// A joined pair, adb's connection and the phone's, and its two pumps, one per direction; how a
// pump's bytes move without a copy is kernel_forward.h's.

// How the phone side of a pair notices a dead path (a phone or a WAN link gone silent), within
// about 45 s whatever the pair is doing. Idle or only receiving: keep-alive probes after 15 s
// without traffic, every 5 s, and the fifth unanswered one ends it (15 + 5 x 5 = 40 s). With
// data waiting for acknowledgement, where keep-alive never fires: the retransmission limit ends
// it 40 s after the oldest unacknowledged data (Linux would wait about 15 minutes). On Linux that
// limit also ends keep-alive 40 s after the last answer. The margins are for a path that is only
// slow (120 ms round trip, 0.5 % loss): five probes in a row, or a segment's seven retransmissions
// in a row (its time-out doubling from about 0.3 s), are all lost there with a chance far below
// one in a billion, and an idle 15 s is far longer than any round trip.
constexpr std::chrono::seconds kPhoneKeepAliveIdle{15};
constexpr std::chrono::seconds kPhoneKeepAliveInterval{5};
constexpr int kPhoneKeepAliveProbes = 5;
constexpr std::chrono::seconds kPhoneRetransmissionLimit{40};

// Told that a connection could not reach the phone: the relay's address and when the dial
// began (taken just before the phone was dialled), so that a keeper can pass over a report older
// than its own last attempt.
using PhoneUnreachable = std::function<void(const std::string& relay_address,
                                            std::chrono::steady_clock::time_point dial_began)>;

class RelayDoors;

// The relay that accepted a connection: its address, which keys the relay's lines in
// talvero.log and its door; whom to tell when the connection can't reach the phone (may be
// empty); the doors its pairs enter (relay_doors.h; nullptr: its door is always open); and how
// long a dial to the phone may take.
struct AcceptingRelay {
    std::string address;
    PhoneUnreachable phone_unreachable;
    RelayDoors* doors = nullptr;
    std::chrono::milliseconds dial_limit = kDialTimeLimit;  // adb's own; tests shorten it
};

// Joins an accepted connection to a new connection to the phone (its host resolved now, the dial
// bounded by `relay.dial_limit`), the phone side set to notice a dead path as above. The new
// pair enters the relay's doors; when its door closed meanwhile (the dial takes up to its
// limit), the pair is stopped at once and a line keyed by the relay says so. On success two pump
// threads carry the bytes and the call returns at once; they hold `slot` until both have ended.
// When the phone can't be reached it writes "Error handling client: " and the error's text
// ("port must be 0-65535" for a phone without a port) as a line keyed by the relay, closes the
// accepted connection, then tells `relay.phone_unreachable`.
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
