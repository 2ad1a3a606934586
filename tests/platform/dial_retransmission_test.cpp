// The initial retransmission parameters a phone dial gives Windows: one SYN, and a round trip as
// long as the dial may wait, kept off the values that ask for the system's own setting.
#include "platform/dial_retransmission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "platform/socket.h"
#include "tests/fixtures/named_cases.h"

namespace {

struct RetransmissionCase {
    const char* name;
    std::chrono::milliseconds limit;
    unsigned rtt_ms;
};

void PrintTo(const RetransmissionCase& c, std::ostream* out) { *out << c.name; }

class DialRetransmissionOf : public testing::TestWithParam<RetransmissionCase> {};

TEST_P(DialRetransmissionOf, OneSynWaitedForAsLongAsTheDial) {
    const RetransmissionCase& c = GetParam();
    const DialRetransmission parameters = dial_retransmission(c.limit);
    EXPECT_EQ(parameters.rtt_ms, c.rtt_ms);
    EXPECT_EQ(parameters.max_syn_retransmissions, no_syn_retransmissions);
}

const RetransmissionCase kRetransmissionCases[] = {
    {"TheProgramsDialLimit", kDialTimeLimit, 10000},
    {"ATestsShortLimit", std::chrono::milliseconds(300), 300},
    // 0 would ask for the system's default round trip, 65535 for the administrator's.
    {"NoTimeLeft", std::chrono::milliseconds(0), 1},
    {"LongerThanTheFieldHolds", std::chrono::minutes(2), 65534},
};

INSTANTIATE_TEST_SUITE_P(Cases, DialRetransmissionOf, testing::ValuesIn(kRetransmissionCases),
                         test_fixtures::NameOfCase());

}  // namespace
