/*
 * Drives the adb server client over real loopback sockets against a fake server that answers each
 * request with a scripted reply. The tests go from one-shot requests, where a connection yields
 * one answer or an error, to a connection kept open for a stream of device lists. Results come
 * back as variants holding either the value or an AdbTalkError, and the tests tell apart its
 * kinds: no server, a refusal by the server, a broken answer and a timeout. The replies at the end
 * cover answers that are cut short, malformed or withheld.
 */
#include "adb/adb_server_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <variant>

#include "tests/fixtures/fake_adb_server.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/socket_client.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::adb_fail_with;
using test_fixtures::adb_length_prefixed;
using test_fixtures::adb_okay_with;
using test_fixtures::FakeAdbReply;
using test_fixtures::FakeAdbServer;

// Generous bound for talks that should finish at once; it matters just when something hangs. Tests
// that wait out a silence use shorter limits.
constexpr auto kLimit = 10s;

TEST(AdbServerClient, AsksTheVersionFramedAndReadsItsNumber) {
    FakeAdbServer server([](const std::string&) { return FakeAdbReply{adb_okay_with("0029")}; });
    const auto version = ask_adb_server_version(server.port(), kLimit);
    // The streamed part is evaluated only when the assertion fails. That matters because std::get
    // would throw while the variant holds the version.
    ASSERT_TRUE(std::holds_alternative<int>(version)) << describe(std::get<AdbTalkError>(version));
    EXPECT_EQ(std::get<int>(version), 41);
    EXPECT_EQ(server.requests(), std::vector<std::string>{"host:version"});
}

// OKAY and FAIL carry a message in the same framing; the status decides whether it becomes the
// result string or the text of an error of kind Refused.
TEST(AdbServerClient, HostRequestGivesTheMessageAndFailGivesItsOwn) {
    FakeAdbServer server([](const std::string& request) {
        if (request == "host:connect:10.0.0.2:4000")
            return FakeAdbReply{adb_okay_with("connected to 10.0.0.2:4000")};
        return FakeAdbReply{adb_fail_with("no such device '10.0.0.9:1'")};
    });
    const auto connected =
        run_adb_host_request(server.port(), "host:connect:10.0.0.2:4000", kLimit);
    EXPECT_EQ(std::get<std::string>(connected), "connected to 10.0.0.2:4000");
    // Another request gets the handler's FAIL branch. Its text must arrive without the status and
    // the length prefix.
    const auto refused = run_adb_host_request(server.port(), "host:disconnect:10.0.0.9:1", kLimit);
    ASSERT_TRUE(std::holds_alternative<AdbTalkError>(refused));
    EXPECT_EQ(std::get<AdbTalkError>(refused).kind, AdbTalkFailure::Refused);
    EXPECT_EQ(std::get<AdbTalkError>(refused).text, "no such device '10.0.0.9:1'");
}

TEST(AdbServerClient, NoServerIsToldApart) {
    // Kept in a local so that the port goes on refusing connections until the request has been
    // made.
    const Socket refusing = test_fixtures::refusing_loopback_socket();
    const std::uint16_t port = test_fixtures::local_port(refusing);
    const auto version = ask_adb_server_version(port, kLimit);
    ASSERT_TRUE(std::holds_alternative<AdbTalkError>(version));
    EXPECT_EQ(std::get<AdbTalkError>(version).kind, AdbTalkFailure::NoServer);
}

// What decides whether an adb server start may run: any server that answers is left alone.
TEST(AdbServerClient, AServerOfAnyVersionAnswers) {
    struct Case {
        const char* name;
        std::string reply;
        bool hold_open;
        bool answers;
    };
    // FAIL counts as an answer just as OKAY does, and the version number plays no part: "0020" is
    // 32 and still gives true. Silence and a reply that starts with neither status give false.
    const Case cases[] = {
        {"OwnVersion", adb_okay_with("0029"), false, true},
        {"AnotherVersion", adb_okay_with("0020"), false, true},
        {"Fail", adb_fail_with("busy"), false, true},
        {"Silent", "", true, false},
        {"NotAdb", "HTTP/1.1 400 Bad Request\r\n\r\n", false, false},
    };
    for (const Case& c : cases) {
        // A new server for each case, gone before the next begins, so the lambda may hold c by
        // reference.
        FakeAdbServer server([&](const std::string&) {
            return FakeAdbReply{c.reply, 0, c.hold_open};
        });
        // The silent case has to use up its limit, hence 500 ms here instead of kLimit.
        EXPECT_EQ(adb_server_answers(server.port(), 500ms), c.answers) << c.name;
    }
    const Socket refusing = test_fixtures::refusing_loopback_socket();
    EXPECT_FALSE(adb_server_answers(test_fixtures::local_port(refusing), 500ms));
}

TEST(AdbServerClient, FollowsListsSplitOverManyReads) {
    const std::string first = "10.0.0.2:4000\toffline\n";
    const std::string second = "10.0.0.2:4000\tdevice\n0123ABC\tdevice\n";
    FakeAdbServer server([&](const std::string&) {
        return FakeAdbReply{"OKAY" + adb_length_prefixed(first) + adb_length_prefixed(second), 1,
                            true};
    });
    auto opened = AdbServerConnection::open(server.port());
    ASSERT_TRUE(std::holds_alternative<AdbServerConnection>(opened));
    // A reference into the variant, so opened has to stay alive and unchanged while the connection
    // is used.
    auto& connection = std::get<AdbServerConnection>(opened);
    // monostate means success with nothing to hand over: request() takes the OKAY, and the framed
    // lists after it are left for read_payload().
    ASSERT_TRUE(
        std::holds_alternative<std::monostate>(connection.request("host:track-devices", kLimit)));
    // Both lists are sent in one reply, so each read must stop at its own length prefix and leave
    // the following list for the next round.
    for (const std::string& expected : {first, second}) {
        const auto waiting = connection.wait_for_data(kLimit);
        ASSERT_TRUE(std::get<bool>(waiting));
        const auto payload = connection.read_payload(kLimit);
        ASSERT_TRUE(std::holds_alternative<std::string>(payload))
            << describe(std::get<AdbTalkError>(payload));
        EXPECT_EQ(std::get<std::string>(payload), expected);
    }
    // The server holds the connection open with nothing more to send, so the wait runs out and
    // gives false. A closed connection would be no such quiet timeout.
    EXPECT_FALSE(std::get<bool>(connection.wait_for_data(100ms)));
}

// One scripted reply and the kind of failure it must lead to.
struct HostileCase {
    const char* name;
    FakeAdbReply reply;
    AdbTalkFailure failure;
};

// Prints the name alone, as a reply can be long: one case carries 100 filler bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileAnswer : public testing::TestWithParam<HostileCase> {};

// Each ends the talk with its kind of failure within the limit, whatever the server holds back.
TEST_P(HostileAnswer, EndsTheTalkWithAFailure) {
    // The same reply goes to whatever is asked, and a new server is made for each case.
    FakeAdbServer server([&](const std::string&) { return GetParam().reply; });
    // Shorter than kLimit because the two cases with a silent server last until the limit has
    // passed.
    const auto answer = run_adb_host_request(server.port(), "host:connect:10.0.0.2:4000", 2s);
    ASSERT_TRUE(std::holds_alternative<AdbTalkError>(answer)) << std::get<std::string>(answer);
    EXPECT_EQ(std::get<AdbTalkError>(answer).kind, GetParam().failure)
        << describe(std::get<AdbTalkError>(answer));
}

// Broken covers bad bytes and a connection that closes too early; TimedOut covers one held open
// without the remaining bytes. "0020" promises 32 bytes and 12 follow, so the same text is Broken
// when the server closes and TimedOut when it stays. "ffff" is a permitted length, 65535, so that
// case fails for its missing bytes and not for its size.
const HostileCase kHostileCases[] = {
    {"LongestLengthCutShort", {"OKAYffff" + std::string(100, 'x')}, AdbTalkFailure::Broken},
    {"LengthNotHex", {"OKAYzz12connected"}, AdbTalkFailure::Broken},
    {"NeitherOkayNorFail", {"WHAT0002ok"}, AdbTalkFailure::Broken},
    {"CutMidFrame", {"OKAY0020connected to"}, AdbTalkFailure::Broken},
    {"CutMidStatus", {"OK"}, AdbTalkFailure::Broken},
    {"FailCutMidMessage", {"FAIL0040no such"}, AdbTalkFailure::Broken},
    {"SilentMidFrame", {"OKAY0020connected to", 0, true}, AdbTalkFailure::TimedOut},
    {"SilentAfterRequest", {"", 0, true}, AdbTalkFailure::TimedOut},
};

INSTANTIATE_TEST_SUITE_P(Answers, HostileAnswer, testing::ValuesIn(kHostileCases),
                         test_fixtures::NameOfCase{});

}  // namespace
