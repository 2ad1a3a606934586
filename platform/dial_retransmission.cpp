#include "platform/dial_retransmission.h"

#include <algorithm>

namespace {

// TCP_INITIAL_RTO_DEFAULT_RTT (0) and TCP_INITIAL_RTO_UNSPECIFIED_RTT (65535) ask for the
// system's setting: the round trips given lie strictly between them.
constexpr std::chrono::milliseconds kShortestRtt{1};
constexpr std::chrono::milliseconds kLongestRtt{0xFFFE};

}  // namespace

// Why these numbers. Windows answers a reset to its SYN as it would a lost SYN: it sends the SYN
// again, about 2 s in all by default, so a refused dial would hold the relay that long; sent once,
// a reset ends the dial at once. The one SYN then waits for its SYN-ACK until the attempt's
// retransmission time-out, which Windows computes from Rtt (RFC 6298's rule for a first sample
// makes it three times the round trip; no rule makes it shorter than the round trip itself). Left
// to the administrator's initial time-out (Get-NetTCPSetting's InitialRtoMs), a phone whose
// SYN-ACK comes later (a mobile path under load) failed every attempt and every redial. With Rtt
// the dial's whole limit, the system never gives up before the dial does, so a SYN-ACK at any time
// within the limit is taken. The connection's later time-outs are computed from the round trip
// measured on that SYN-ACK (the SYN went once, so its sample counts), not from this Rtt. What
// it costs: a SYN lost on the way is not sent again, and that dial ends at its limit as timed out.
DialRetransmission dial_retransmission(std::chrono::milliseconds limit) {
    const std::chrono::milliseconds rtt = std::clamp(limit, kShortestRtt, kLongestRtt);
    return {static_cast<std::uint16_t>(rtt.count()), no_syn_retransmissions};
}
