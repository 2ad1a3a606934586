#include "keeper/keeper_times.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/fixtures/named_cases.h"

namespace {

using namespace std::chrono_literals;

struct DivisorCase {
    const char* name;
    int divisor;
    int each_by;  // what each of the program's waits comes out divided by
};

void PrintTo(const DivisorCase& c, std::ostream* out) { *out << c.name; }

class KeeperTimesDivided : public testing::TestWithParam<DivisorCase> {};

TEST_P(KeeperTimesDivided, EveryWaitAlike) {
    const DivisorCase& c = GetParam();
    const KeeperTimes own;
    const KeeperTimes times = keeper_times_divided_by(c.divisor);
    const int by = c.each_by;
    EXPECT_EQ(times.new_relay_grace, own.new_relay_grace / by);
    EXPECT_EQ(times.load_claim_limit, own.load_claim_limit / by);
    EXPECT_EQ(times.offline_limit, own.offline_limit / by);
    EXPECT_EQ(times.first_backoff, own.first_backoff / by);
    EXPECT_EQ(times.longest_backoff, own.longest_backoff / by);
    EXPECT_EQ(times.first_server_backoff, own.first_server_backoff / by);
    EXPECT_EQ(times.longest_server_backoff, own.longest_server_backoff / by);
    EXPECT_EQ(times.look_interval, own.look_interval / by);
    EXPECT_EQ(times.decision_spacing, own.decision_spacing / by);
    EXPECT_EQ(times.connect_handoff, own.connect_handoff / by);
}

const DivisorCase kDivisorCases[] = {
    {"OneIsTheProgramsOwn", 1, 1},
    {"FourIsAQuarter", 4, 4},
    {"BelowOneCountsAsOne", 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeeperTimesDivided, testing::ValuesIn(kDivisorCases),
                         test_fixtures::NameOfCase{});

TEST(KeeperTimes, TheProgramsOwnWaits) {
    const KeeperTimes own;
    EXPECT_EQ(own.new_relay_grace, 10s);
    EXPECT_EQ(own.load_claim_limit, 10s);
    EXPECT_EQ(own.offline_limit, 10s);
    EXPECT_EQ(own.first_backoff, 2s);
    EXPECT_EQ(own.longest_backoff, 20s);
    EXPECT_EQ(own.first_server_backoff, 2s);
    EXPECT_EQ(own.longest_server_backoff, 60s);
    EXPECT_EQ(own.look_interval, 1s);
    EXPECT_EQ(own.decision_spacing, 100ms);
    EXPECT_EQ(own.connect_handoff, 1s);
}

struct TextCase {
    const char* name;
    KeeperClock::duration wait;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class KeeperTimeText : public testing::TestWithParam<TextCase> {};

TEST_P(KeeperTimeText, SecondsWhenWhole) {
    EXPECT_EQ(keeper_time_text(GetParam().wait), GetParam().text);
}

const TextCase kTextCases[] = {
    {"WholeSeconds", 10s, "10 s"},
    {"PartOfASecond", 2500ms, "2500 ms"},
    {"None", 0s, "0 s"},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeeperTimeText, testing::ValuesIn(kTextCases),
                         test_fixtures::NameOfCase{});

}  // namespace
