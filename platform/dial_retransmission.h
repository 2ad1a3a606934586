#pragma once

#include <chrono>
#include <cstdint>

// The initial retransmission parameters a phone dial gives Windows (SIO_TCP_INITIAL_RTO's
// TCP_INITIAL_RTO_PARAMETERS), as plain numbers that any system can check.

// mstcpip.h's TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS: the SYN is sent once.
inline constexpr std::uint8_t no_syn_retransmissions = 0xFE;

struct DialRetransmission {
    std::uint16_t rtt_ms = 0;  // Rtt: the round trip Windows assumes until it has measured one
    std::uint8_t max_syn_retransmissions = 0;  // MaxSynRetransmissions
};

// For a dial that may wait `limit` for the phone's answer: the SYN sent once, so that a reset
// ends the dial at once, and a round trip of the whole limit, so that the system waits for that
// SYN's SYN-ACK as long as the dial does. Within the field's range, never its "default" (0) or
// "unspecified" (65535) value.
[[nodiscard]] DialRetransmission dial_retransmission(std::chrono::milliseconds limit);
