// Winsock specifics of the sockets (Windows only): exclusive ports, handles no child inherits,
// the bounded listener wait and the system's error texts.
// winsock2.h must come before windows.h (included by the fixtures).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/process_runner.h"
#include "platform/socket.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/socket_client.h"
#include "tests/fixtures/windows_handle_probe.h"
#include "tests/fixtures/windows_test_programs.h"

namespace {

using test_fixtures::connect_to;
using test_fixtures::local_port;
using test_fixtures::refusing_loopback_socket;

// A listener opened the way a relay opens one, on a system-chosen loopback port.
Socket relay_style_listener() {
    Socket listener = std::move(std::get<Socket>(Socket::open_tcp()));
    EXPECT_EQ(listener.set_address_reuse(), std::nullopt);
    EXPECT_EQ(listener.bind("127.0.0.1", 0), std::nullopt);
    EXPECT_EQ(listener.listen(5), std::nullopt);
    return listener;
}

std::uint16_t listening_port(const Socket& socket) {
    return std::get<Ipv4Endpoint>(socket.local_endpoint()).port;
}

// Whether the handle would pass to a child started with handle inheritance; nothing if the
// handle is not valid.
std::optional<bool> inheritable(Socket::Native native) {
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(native), &flags)) return std::nullopt;
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

int socket_option(const Socket& socket, int name) {
    int value = -1;
    int length = sizeof value;
    getsockopt(socket.native(), SOL_SOCKET, name, reinterpret_cast<char*>(&value), &length);
    return value;
}

// The port is the relay's alone: SO_REUSEADDR would let another program bind it too.
TEST(WindowsSocket, AddressReuseTakesThePortExclusively) {
    Socket listener = relay_style_listener();
    EXPECT_EQ(socket_option(listener, SO_EXCLUSIVEADDRUSE), 1);
    EXPECT_EQ(socket_option(listener, SO_REUSEADDR), 0);
}

// No socket passes to a child: listeners, connected sockets and accepted ones (which Wine makes
// inheritable whatever the listener is).
TEST(WindowsSocket, NoSocketIsInheritableAcceptedOnesIncluded) {
    Socket listener = relay_style_listener();
    Socket connected = connect_to("127.0.0.1", listening_port(listener));
    auto ready = wait_until_readable({&listener}, std::chrono::seconds(10));
    ASSERT_EQ(std::get<std::vector<std::size_t>>(ready).size(), 1u);
    auto accepted = listener.accept();
    ASSERT_TRUE(std::holds_alternative<Accepted>(accepted));
    const Socket& connection = std::get<Accepted>(accepted).connection;

    EXPECT_EQ(inheritable(listener.native()), false);
    EXPECT_EQ(inheritable(connected.native()), false);
    EXPECT_EQ(inheritable(connection.native()), false);
}

// A child the program starts (adb, which may stay on as the adb server) never holds a relay's
// listener, so the port is free again when the relay closes. The probe first proves it sees a
// listener that is passed on.
TEST(WindowsSocket, ChildrenDoNotInheritAListener) {
    Socket listener = relay_style_listener();
    const auto value = static_cast<std::uintptr_t>(listener.native());
    const std::string seen = "socket 127.0.0.1:" + std::to_string(listening_port(listener));
    const std::string probe = test_fixtures::test_program_path(L"handle_probe.exe").u8string();

    // As made, not even a child that inherits every inheritable handle gets it.
    EXPECT_EQ(test_fixtures::probe_inheriting_everything(value), "");

    ASSERT_TRUE(SetHandleInformation(reinterpret_cast<HANDLE>(listener.native()),
                                     HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    ASSERT_EQ(test_fixtures::probe_inheriting_everything(value), seen);

    // The process runner passes its children only their own pipes.
    ProcessRunner runner;
    EXPECT_EQ(runner.run({probe, std::to_string(value)}, OutputMode::Capture), "");
}

// The relay worker waits on all its listeners at once, one second at a time, and checks its
// stop flag in between; with nothing connecting the wait ends with nothing ready.
// How often `piece` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

// Each dial asks Windows to send no SYN again, so that a refused dial fails at once (what only
// a real Windows shows: docs/windows-release.md). A system without that request (Wine) says so
// in one line for the whole process, and dials go on as before.
TEST(WindowsSocket, DialsGoOnAndARefusedRetryRequestIsToldOnce) {
    test_fixtures::DiagnosticRecorder output;
    const Socket refusing = refusing_loopback_socket();
    Socket listener = std::move(std::get<Socket>(Socket::open_tcp()));
    ASSERT_EQ(listener.bind("127.0.0.1", 0), std::nullopt);
    ASSERT_EQ(listener.listen(5), std::nullopt);
    std::vector<bool> refused;
    for (int i = 0; i < 3; ++i) {
        refused.push_back(std::holds_alternative<SocketError>(
            connect_tcp("127.0.0.1", local_port(refusing), std::chrono::seconds(5))));
    }
    const auto answered = connect_tcp("127.0.0.1", local_port(listener), std::chrono::seconds(5));

    EXPECT_EQ(refused, std::vector<bool>(3, true));
    EXPECT_TRUE(std::holds_alternative<Socket>(answered));
    EXPECT_LE(count_of(output.text(), "SIO_TCP_INITIAL_RTO"), 1u) << output.text();
}

TEST(WindowsSocket, ListenerWaitEndsWithNothingReadyAtItsLimit) {
    Socket first = relay_style_listener();
    Socket second = relay_style_listener();

    auto waited = wait_until_readable({&first, &second}, std::chrono::seconds(1));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::size_t>>(waited));
    EXPECT_TRUE(std::get<std::vector<std::size_t>>(waited).empty());

    // The listeners still work after a wait that timed out.
    Socket client = connect_to("127.0.0.1", listening_port(second));
    waited = wait_until_readable({&first, &second}, std::chrono::seconds(10));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::size_t>>(waited));
    EXPECT_EQ(std::get<std::vector<std::size_t>>(waited), std::vector<std::size_t>{1});
}

struct ErrorTextCase {
    const char* name;
    std::function<std::variant<Socket, SocketError>()> attempt;
};

// Failure output names the case.
void PrintTo(const ErrorTextCase& c, std::ostream* out) { *out << c.name; }

class WindowsSocketErrorText : public testing::TestWithParam<ErrorTextCase> {};

// The diagnostic lines show the system's own text for a Winsock error, on one line.
TEST_P(WindowsSocketErrorText, IsTheSystemsTextOnOneLine) {
    auto result = GetParam().attempt();
    ASSERT_TRUE(std::holds_alternative<SocketError>(result));
    const SocketError& error = std::get<SocketError>(result);
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.text.empty());
    EXPECT_EQ(error.text.find_first_of("\r\n"), std::string::npos) << error.text;
    EXPECT_EQ(error.text.rfind("Windows error", 0), std::string::npos) << error.text;
}

const ErrorTextCase kErrorTextCases[] = {
    {"ConnectionRefused",
     [] {
         static const Socket refusing = refusing_loopback_socket();
         return connect_tcp("127.0.0.1", local_port(refusing));
     }},
    {"UnknownHost", [] { return connect_tcp("no-such-host.invalid", 80); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowsSocketErrorText, testing::ValuesIn(kErrorTextCases),
                         test_fixtures::NameOfCase());

}  // namespace
