#include "relay/relay.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/wait_until.h"
#include "tests/relay/relay_test_support.h"

namespace {

using namespace relay_test;
using test_fixtures::wait_until;

TEST(RelayPair, CarriesSeveralMebibytesUnchangedBothWaysAtOnce) {
    constexpr std::size_t kSize = 4 * 1024 * 1024;
    const std::string to_phone = random_bytes(kSize, 1);
    const std::string to_adb = random_bytes(kSize, 2);
    std::atomic<std::uint64_t> phone_got{0};

    LoopbackServer phone([&](Socket& connection) {
        std::thread sender([&] { connection.send_all(to_adb.data(), to_adb.size()); });
        auto received = receive_exactly(connection, kSize, std::chrono::seconds(60));
        if (received) phone_got = digest(received->data(), received->size());
        sender.join();
        closed_within(connection, std::chrono::seconds(60));
    });
    Socket adb = join_through_relay(phone_at(phone));
    std::thread sender([&] { adb.send_all(to_phone.data(), to_phone.size()); });
    auto received = receive_exactly(adb, kSize, std::chrono::seconds(60));
    if (!received) adb.shutdown_both();  // lets the sender stop
    sender.join();

    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(digest(received->data(), received->size()), digest(to_adb.data(), to_adb.size()));
    EXPECT_TRUE(wait_until([&] { return phone_got.load() != 0; }));
    EXPECT_EQ(phone_got.load(), digest(to_phone.data(), to_phone.size()));
}

enum class ClosingSide { Adb, Phone };

const char* side_name(ClosingSide side) { return side == ClosingSide::Adb ? "Adb" : "Phone"; }

void PrintTo(ClosingSide side, std::ostream* out) { *out << side_name(side); }

std::string side_test_name(const testing::TestParamInfo<ClosingSide>& case_info) {
    return side_name(case_info.param);
}

class RelayPairClose : public testing::TestWithParam<ClosingSide> {};

TEST_P(RelayPairClose, ClosingEitherSideClosesTheOther) {
    std::atomic<bool> phone_saw_close{false};
    const bool phone_closes = GetParam() == ClosingSide::Phone;
    LoopbackServer phone([&](Socket& connection) {
        if (!receive_exactly(connection, 5)) return;
        if (phone_closes) return;  // the server closes the connection
        phone_saw_close = closed_within(connection);
    });
    Socket adb = join_through_relay(phone_at(phone));
    ASSERT_FALSE(adb.send_all("hello", 5));

    if (phone_closes) {
        EXPECT_TRUE(closed_within(adb));
    } else {
        adb.close();
        EXPECT_TRUE(wait_until([&] { return phone_saw_close.load(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, RelayPairClose,
                         testing::Values(ClosingSide::Adb, ClosingSide::Phone), side_test_name);

class RelayPairLastBytes : public testing::TestWithParam<ClosingSide> {};

// The sender writes its last bytes and closes at once: every byte arrives before the other side
// sees the close.
TEST_P(RelayPairLastBytes, ArriveBeforeTheClose) {
    constexpr std::size_t kSize = 1024 * 1024 + 123;  // not a whole number of receives
    const std::string bytes = random_bytes(kSize, 3);
    const bool phone_sends = GetParam() == ClosingSide::Phone;
    std::atomic<std::uint64_t> phone_got{0};
    std::atomic<bool> phone_saw_close{false};
    LoopbackServer phone([&](Socket& connection) {
        if (phone_sends) {
            connection.send_all(bytes.data(), bytes.size());
            return;  // the server closes the connection
        }
        auto received = receive_exactly(connection, kSize, std::chrono::seconds(60));
        if (received) phone_got = digest(received->data(), received->size());
        phone_saw_close = closed_within(connection);
    });
    Socket adb = join_through_relay(phone_at(phone));

    if (phone_sends) {
        auto received = receive_exactly(adb, kSize, std::chrono::seconds(60));
        ASSERT_TRUE(received.has_value()) << "the close came before the last bytes";
        EXPECT_EQ(digest(received->data(), received->size()), digest(bytes.data(), bytes.size()));
        EXPECT_TRUE(closed_within(adb));
    } else {
        ASSERT_FALSE(adb.send_all(bytes.data(), bytes.size()));
        adb.close();
        EXPECT_TRUE(wait_until([&] { return phone_saw_close.load(); }, std::chrono::seconds(60)))
            << "the phone side saw no close";
        EXPECT_EQ(phone_got.load(), digest(bytes.data(), bytes.size()))
            << "the close came before the last bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, RelayPairLastBytes,
                         testing::Values(ClosingSide::Adb, ClosingSide::Phone), side_test_name);

struct UnreachableCase {
    const char* name;
    std::function<PhoneAddress()> phone;
    std::string error_text;  // empty: whatever the system says, as long as it says something
};

void PrintTo(const UnreachableCase& c, std::ostream* out) { *out << c.name; }

class UnreachablePhone : public testing::TestWithParam<UnreachableCase> {};

TEST_P(UnreachablePhone, WritesTheErrorLineAndClosesTheAdbSide) {
    const PhoneAddress phone = GetParam().phone();
    DiagnosticRecorder capture;
    Socket adb = join_through_relay(phone);
    const bool closed = closed_within(adb);
    const std::string output = capture.take();

    EXPECT_TRUE(closed);
    const std::string prefix = "Error handling client: ";
    ASSERT_GT(output.size(), prefix.size() + 1) << output;
    EXPECT_EQ(output.substr(0, prefix.size()), prefix);
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
    if (!GetParam().error_text.empty()) {
        EXPECT_EQ(output, prefix + GetParam().error_text + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreachablePhone,
    testing::Values(
        UnreachableCase{"Refuses",
                        [] {
                            static const Socket refusing = refusing_loopback_socket();
                            return PhoneAddress{"127.0.0.1", local_port(refusing)};
                        },
                        ""},
        UnreachableCase{"UnknownHost",
                        [] {
                            return PhoneAddress{"no-such-phone.invalid", 5555};
                        },
                        ""},
        // A record's port outside 0 to 65535 (negative or too large) gives a phone without one.
        UnreachableCase{"NotAPort",
                        [] {
                            return PhoneAddress{"127.0.0.1", std::nullopt};
                        },
                        "port must be 0-65535"}),
    test_fixtures::NameOfCase());

}  // namespace
