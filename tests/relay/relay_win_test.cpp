// Relays under Winsock (Windows only): a relay's port is its own while it serves; pairs carry
// data whether or not the system takes the phone side's retransmission limit.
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

// The phone side's retransmission limit (TCP_MAXRT): a system that refuses it (Wine) says so in
// one line for the whole process, and pairs carry data all the same.
TEST(RelayWindows, PairsCarryDataAndARefusedRetransmissionLimitIsToldOnce) {
    DiagnosticRecorder output;
    LoopbackServer phone(echo);
    std::vector<bool> echoed;
    for (int i = 0; i < 3; ++i) {
        Socket adb = join_through_relay(phone_at(phone));
        echoed.push_back(echoes(adb, "ping " + std::to_string(i)));
    }
    const std::string text = output.text();
    std::size_t lines = 0;
    const std::string line = "Phone connections keep the system's retransmission limit";
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++lines;

    EXPECT_EQ(echoed, std::vector<bool>(3, true));
    EXPECT_LE(lines, 1u) << text;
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
