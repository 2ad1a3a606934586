// Relays under Winsock (Windows only): a relay's port is its own while it serves; pairs carry
// data whether or not the system takes the socket options of a dial and a phone side.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/fixtures/named_cases.h"
#include "tests/relay/relay_test_support.h"

namespace {

using namespace relay_test;

// Under Wine the process's first dial and first pair each write a line about an option Wine
// lacks (SIO_TCP_INITIAL_RTO, TCP_MAXRT), once. One pair joined before any test writes them, so
// that the tests that expect a pair's exact lines hold under Wine as on Windows; what it wrote
// is kept for the test below.
class FirstPairOfTheProcess : public testing::Environment {
  public:
    void SetUp() override {
        DiagnosticRecorder output;
        LoopbackServer phone(echo);
        Socket adb = join_through_relay(phone_at(phone));
        s_echoed = echoes(adb, "first");
        s_lines = output.take();
    }
    static bool echoed() { return s_echoed; }
    static const std::string& lines() { return s_lines; }

  private:
    static inline bool s_echoed = false;
    static inline std::string s_lines;
};

[[maybe_unused]] testing::Environment* const kFirstPair =
    testing::AddGlobalTestEnvironment(new FirstPairOfTheProcess);

// A dial asks for no SYN retransmissions and a pair's phone side for a retransmission limit
// (TCP_MAXRT): a system that refuses either (Wine) says so in one line each, at the process's
// first pair, and no later pair writes them again; pairs carry data all the same.
TEST(RelayWindows, ARefusedSocketOptionIsToldOnceAndPairsCarryDataAllTheSame) {
    DiagnosticRecorder output;
    LoopbackServer phone(echo);
    std::vector<bool> echoed;
    for (int i = 0; i < 3; ++i) {
        Socket adb = join_through_relay(phone_at(phone));
        echoed.push_back(echoes(adb, "ping " + std::to_string(i)));
    }

    EXPECT_TRUE(FirstPairOfTheProcess::echoed());
    EXPECT_LE(count_of(FirstPairOfTheProcess::lines(), "SIO_TCP_INITIAL_RTO not taken"), 1u)
        << FirstPairOfTheProcess::lines();
    EXPECT_LE(count_of(FirstPairOfTheProcess::lines(), "retransmission limit"), 1u)
        << FirstPairOfTheProcess::lines();
    EXPECT_EQ(echoed, std::vector<bool>(3, true));
    EXPECT_EQ(output.text(), "");
}

struct SecondBindCase {
    const char* name;
    const char* address;
    bool reuse_address;  // SO_REUSEADDR on the second socket
};

// Failure output names the case.
void PrintTo(const SecondBindCase& c, std::ostream* out) { *out << c.name; }

class RelayPortSecondBind : public testing::TestWithParam<SecondBindCase> {};

// A second socket can't take a relay's port, not even asking to share it, while the relay
// serves on.
TEST_P(RelayPortSecondBind, Fails) {
    DiagnosticRecorder capture;  // the relay's diagnostic lines
    LoopbackServer phone(echo);
    WorkerRun run;
    const auto rows = run.open({plan_to("Samsung-A52-T1", phone)}, "token-A");
    ASSERT_EQ(rows.size(), 1u);
    const std::string relay = rows.front().relay_address;

    Socket second = std::move(std::get<Socket>(Socket::open_tcp()));
    if (GetParam().reuse_address) {
        const int on = 1;
        ASSERT_EQ(setsockopt(second.native(), SOL_SOCKET, SO_REUSEADDR,
                             reinterpret_cast<const char*>(&on), sizeof on),
                  0);
    }
    const auto error = second.bind(GetParam().address, port_of(relay));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->code, 0);

    Socket adb = connect_to(relay);
    EXPECT_TRUE(echoes(adb, "still the relay's"));
}

const SecondBindCase kSecondBindCases[] = {
    {"SameAddress", "127.0.0.1", false},
    {"SameAddressSharing", "127.0.0.1", true},
    {"AnyAddressSharing", "0.0.0.0", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RelayPortSecondBind, testing::ValuesIn(kSecondBindCases),
                         test_fixtures::NameOfCase());

}  // namespace
