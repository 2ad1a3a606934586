#include "relay/relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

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
        // What arrives is the test's check.
        std::thread sender(
            [&] { static_cast<void>(connection.send_all(to_adb.data(), to_adb.size())); });
        auto received = receive_exactly(connection, kSize, std::chrono::seconds(60));
        if (received) phone_got = digest(received->data(), received->size());
        sender.join();
        // adb's end before the phone's own; the bytes each side got are the check.
        static_cast<void>(closed_within(connection, std::chrono::seconds(60)));
    });
    Socket adb = join_through_relay(phone_at(phone));
    // What arrives is the test's check.
    std::thread sender([&] { static_cast<void>(adb.send_all(to_phone.data(), to_phone.size())); });
    auto received = receive_exactly(adb, kSize, std::chrono::seconds(60));
    if (!received) adb.shutdown_both();  // lets the sender stop
    sender.join();

    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(digest(received->data(), received->size()), digest(to_adb.data(), to_adb.size()));
    EXPECT_TRUE(wait_until([&] { return phone_got.load() != 0; }));
    EXPECT_EQ(phone_got.load(), digest(to_phone.data(), to_phone.size()));
}

enum class ClosingSide { Adb, Phone };

struct PairEndCase {
    const char* name;
    ClosingSide closing;
    std::size_t last_bytes;  // sent just before the close; the other side never sends
};

void PrintTo(const PairEndCase& c, std::ostream* out) { *out << c.name; }

class RelayPairEnd : public testing::TestWithParam<PairEndCase> {};

// One side sends its last bytes, if any, and closes; the other side stays open and silent. Every
// byte arrives before the end of the stream, no error line is written, and the pair ends whole:
// both pumps return and both sockets close (the pair's slot comes back). A pump left waiting on
// the silent side would hold the slot until that side's keep-alive failed, minutes later.
TEST_P(RelayPairEnd, DeliversTheLastBytesThenEndsWhole) {
    const PairEndCase& c = GetParam();
    const std::string bytes = random_bytes(c.last_bytes, 3);
    const bool phone_closes = c.closing == ClosingSide::Phone;
    DiagnosticRecorder capture;
    std::atomic<bool> phone_got_all{false};
    std::atomic<bool> phone_saw_end{false};
    std::atomic<bool> test_done{false};
    LoopbackServer phone([&](Socket& connection) {
        if (phone_closes) {
            // What arrives is the test's check.
            static_cast<void>(connection.send_all(bytes.data(), bytes.size()));
            return;  // the server closes the connection
        }
        auto received = c.last_bytes == 0 ? std::optional<std::string>("")
                                          : receive_exactly(connection, c.last_bytes, 60s);
        phone_got_all = received == bytes;
        phone_saw_end = closed_within(connection);
        // Silent, but open until the test is done; past the limit the server closes it.
        static_cast<void>(wait_until([&] { return test_done.load(); }, 60s));
    });
    // Lets the phone's connection close when the test ends, also when it stops early.
    struct DoneOnExit {
        std::atomic<bool>& done;
        ~DoneOnExit() { done = true; }
    } done_on_exit{test_done};
    ConnectionCount pairs;
    Socket adb = join_through_relay(phone_at(phone), *pairs.try_take(1));

    if (phone_closes) {
        if (c.last_bytes > 0) {
            EXPECT_EQ(receive_exactly(adb, c.last_bytes, 60s), bytes)
                << "the end came before the last bytes";
        }
        EXPECT_TRUE(closed_within(adb)) << "adb's side saw no end";
    } else {
        ASSERT_EQ(adb.send_all(bytes.data(), bytes.size()), std::nullopt);
        adb.close();
        EXPECT_TRUE(wait_until([&] { return phone_saw_end.load(); }, 60s))
            << "the phone side saw no end";
        EXPECT_TRUE(phone_got_all.load()) << "the end came before the last bytes";
    }
    // Ten seconds: far below the keep-alive's minutes, far above a loaded machine's delays.
    EXPECT_TRUE(wait_until([&] { return pairs.try_take(1).has_value(); }, 10s))
        << "a pump still holds the pair";
    EXPECT_EQ(capture.text(), "");
}

const PairEndCase kPairEndCases[] = {
    {"AdbClosesPhoneSilent", ClosingSide::Adb, 0},
    {"PhoneClosesAdbSilent", ClosingSide::Phone, 0},
    // Not a whole number of receives.
    {"AdbSendsLastBytesAndCloses", ClosingSide::Adb, 1024 * 1024 + 123},
    {"PhoneSendsLastBytesAndCloses", ClosingSide::Phone, 1024 * 1024 + 123},
};

INSTANTIATE_TEST_SUITE_P(Cases, RelayPairEnd, testing::ValuesIn(kPairEndCases),
                         test_fixtures::NameOfCase());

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
