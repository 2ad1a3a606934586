/*
 * Talks to adb's server over local TCP and returns failures as values with a kind. The order of
 * calls is open, request, then read_payload or wait_for_data: request reads the status word, and
 * after OKAY leaves what follows on the connection. Status words and payloads both come through
 * read_exactly, which works to a deadline, so a server that trickles bytes can't stretch the wait.
 * The free functions each use a connection of their own for a single question.
 */
#include "adb/adb_server_client.h"

#include <algorithm>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A passed deadline gives zero, not a negative wait. The cast drops fractions, so less than 1
    // ms left also counts as zero.
    return std::max(left, std::chrono::milliseconds(0));
}

AdbTalkError broken(std::string text) { return {AdbTalkFailure::Broken, std::move(text)}; }

}  // namespace

std::variant<AdbServerConnection, AdbTalkError> AdbServerConnection::open(std::uint16_t port) {
    auto opened = Socket::open_tcp();
    if (auto* error = std::get_if<SocketError>(&opened)) return broken(error->text);
    Socket socket = std::move(std::get<Socket>(opened));
    // Only a failed connect means NoServer; a socket that can't be created says nothing about the
    // server and is Broken.
    if (auto error = socket.connect("127.0.0.1", port))
        return AdbTalkError{AdbTalkFailure::NoServer, error->text};
    return AdbServerConnection(std::move(socket));
}

std::variant<std::string, AdbTalkError> AdbServerConnection::read_exactly(
    std::size_t size, Clock::time_point deadline) {
    // At most 65535 bytes, as size is either 4 or a length from four hex digits. Size zero, as for
    // an empty device list, returns at once without testing the deadline.
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const auto left = left_until(deadline);
        if (left.count() == 0) return AdbTalkError{AdbTalkFailure::TimedOut, "no whole answer"};
        auto ready = wait_until_readable({&m_socket}, left);
        if (auto* error = std::get_if<SocketError>(&ready)) return broken(error->text);
        if (std::get<std::vector<std::size_t>>(ready).empty()) continue;
        // May bring fewer bytes than asked for: 4 can come as 1 and then 3, the second part stored
        // from bytes[1].
        auto received = m_socket.receive(&bytes[got], size - got);
        if (auto* error = std::get_if<SocketError>(&received)) return broken(error->text);
        const std::size_t count = std::get<std::size_t>(received);
        // Zero bytes from a readable socket mean that the server closed it; without this test the
        // loop would spin until the deadline.
        if (count == 0) return broken("the server closed the connection mid-answer");
        got += count;
    }
    return bytes;
}

std::variant<std::monostate, AdbTalkError> AdbServerConnection::request(
    std::string_view request, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const std::string framed = frame_adb_request(request);
    if (auto error = m_socket.send_all(framed.data(), framed.size())) return broken(error->text);
    auto status = read_exactly(4, deadline);
    if (auto* error = std::get_if<AdbTalkError>(&status)) return *error;
    const std::string& word = std::get<std::string>(status);
    if (word == "OKAY") return std::monostate{};
    if (word != "FAIL") return broken("neither OKAY nor FAIL");
    // The reason after FAIL is framed like any payload and shares the status word's deadline. If
    // it can't be read, that error is returned instead of Refused.
    auto message = read_payload(left_until(deadline));
    if (auto* error = std::get_if<AdbTalkError>(&message)) return *error;
    return AdbTalkError{AdbTalkFailure::Refused, std::get<std::string>(message)};
}

std::variant<std::string, AdbTalkError> AdbServerConnection::read_payload(
    std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto prefix = read_exactly(4, deadline);
    if (auto* error = std::get_if<AdbTalkError>(&prefix)) return *error;
    const auto length = parse_adb_length(std::get<std::string>(prefix));
    if (!length) return broken("an answer length that is not four hex digits");
    return read_exactly(*length, deadline);
}

std::variant<bool, AdbTalkError> AdbServerConnection::wait_for_data(
    std::chrono::milliseconds limit) {
    auto ready = wait_until_readable({&m_socket}, limit);
    if (auto* error = std::get_if<SocketError>(&ready)) return broken(error->text);
    // False means the time ran out quietly. A closed connection counts as readable too, so it
    // gives true here and turns up as Broken in the next read_payload.
    return !std::get<std::vector<std::size_t>>(ready).empty();
}

std::variant<int, AdbTalkError> ask_adb_server_version(std::uint16_t port,
                                                       std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto opened = AdbServerConnection::open(port);
    if (auto* error = std::get_if<AdbTalkError>(&opened)) return *error;
    auto& connection = std::get<AdbServerConnection>(opened);
    auto answered = connection.request("host:version", limit);
    if (auto* error = std::get_if<AdbTalkError>(&answered)) return *error;
    auto payload = connection.read_payload(left_until(deadline));
    if (auto* error = std::get_if<AdbTalkError>(&payload)) return *error;
    const auto version = parse_adb_server_version(std::get<std::string>(payload));
    if (!version) return broken("a version that is not four hex digits");
    return *version;
}

bool adb_server_answers(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto answer = ask_adb_server_version(port, limit);
    const auto* error = std::get_if<AdbTalkError>(&answer);
    // A FAIL counts as an answer, since a server had to send it; a timeout, a broken connection or
    // a malformed version doesn't.
    return error == nullptr || error->kind == AdbTalkFailure::Refused;
}

std::variant<std::string, AdbTalkError> run_adb_host_request(std::uint16_t port,
                                                             std::string_view request,
                                                             std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto opened = AdbServerConnection::open(port);
    if (auto* error = std::get_if<AdbTalkError>(&opened)) return *error;
    auto& connection = std::get<AdbServerConnection>(opened);
    auto answered = connection.request(request, limit);
    if (auto* error = std::get_if<AdbTalkError>(&answered)) return *error;
    // Fits requests whose OKAY is followed by a length and text; after one that sends OKAY alone
    // this read would end in an error.
    return connection.read_payload(left_until(deadline));
}

std::string describe(const AdbTalkError& error) {
    switch (error.kind) {
        case AdbTalkFailure::NoServer:
            return "no adb server (" + error.text + ")";
        case AdbTalkFailure::Refused:
            return "adb answered FAIL: " + error.text;
        case AdbTalkFailure::TimedOut:
            return "adb's answer timed out (" + error.text + ")";
        case AdbTalkFailure::Broken:
            break;
    }
    return "connection to adb broken: " + error.text;
}

std::string printable_adb_text(const std::string& text) {
    std::string shown;
    for (char c : text) {
        // Tested before a character is added, so 200 characters are shown whole and a longer text
        // is cut to 200 and "...".
        if (shown.size() == 200) {
            shown += "...";
            break;
        }
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}
