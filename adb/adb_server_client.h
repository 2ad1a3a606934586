#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adb/adb_protocol.h"
#include "platform/socket.h"

// The client on adb's server port, 127.0.0.1: a connection to the server, and the requests made
// on a connection of their own (host:version, host:connect:, host:disconnect:).

// Why a talk with the adb server ended without its answer.
enum class AdbTalkFailure {
    NoServer,  // nothing takes connections on the port
    Refused,   // the server answered FAIL; the text is its message
    Broken,    // the connection failed or was cut, or the answer broke the protocol
    TimedOut,  // the answer did not come whole within the limit
};

struct AdbTalkError {
    AdbTalkFailure kind = AdbTalkFailure::Broken;
    std::string text;
};

// One connection to the adb server on 127.0.0.1. Every read has a time limit and every answer a
// length limit (adb_payload_limit). Not thread-safe: one thread talks through it.
class AdbServerConnection {
  public:
    // Connects to the server on 127.0.0.1:`port`.
    [[nodiscard]] static std::variant<AdbServerConnection, AdbTalkError> open(std::uint16_t port);

    // Sends `request` and reads the server's OKAY, or its FAIL with the message, within `limit`.
    [[nodiscard]] std::variant<std::monostate, AdbTalkError> request(
        std::string_view request, std::chrono::milliseconds limit);

    // Reads one length-prefixed answer, whole, within `limit`.
    [[nodiscard]] std::variant<std::string, AdbTalkError> read_payload(
        std::chrono::milliseconds limit);

    // Waits at most `limit` for the server to send something (the start of the next answer).
    [[nodiscard]] std::variant<bool, AdbTalkError> wait_for_data(std::chrono::milliseconds limit);

  private:
    explicit AdbServerConnection(Socket socket) : m_socket(std::move(socket)) {}

    [[nodiscard]] std::variant<std::string, AdbTalkError> read_exactly(
        std::size_t size, std::chrono::steady_clock::time_point deadline);

    Socket m_socket;
};

// host:version on a connection of its own: the server's protocol number.
[[nodiscard]] std::variant<int, AdbTalkError> ask_adb_server_version(
    std::uint16_t port, std::chrono::milliseconds limit);

// Whether an adb server of any version answers host:version on 127.0.0.1:`port` within `limit`
// (a FAIL is an answer too); nothing on the port, silence or a broken answer is none.
[[nodiscard]] bool adb_server_answers(std::uint16_t port, std::chrono::milliseconds limit);

// A host request that answers OKAY and a message (host:connect:<serial>,
// host:disconnect:<serial>), on a connection of its own: the message.
[[nodiscard]] std::variant<std::string, AdbTalkError> run_adb_host_request(
    std::uint16_t port, std::string_view request, std::chrono::milliseconds limit);

// The text of a talk's failure for a diagnostic line.
[[nodiscard]] std::string describe(const AdbTalkError& error);

// adb's words for a diagnostic line: printable ASCII, at most a line's worth.
[[nodiscard]] std::string printable_adb_text(const std::string& text);
