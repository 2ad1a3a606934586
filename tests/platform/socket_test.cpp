/*
 * Drives the portable sockets over real loopback connections, from listening and accepting to
 * sending, receiving, dialling and name lookup. Most tests open a listener on a port the system
 * picks, read that port back, connect a client to it and wait for readability before accepting,
 * because accept itself does not wait. Results come back as variants or optional errors, so the
 * tests check which alternative they hold as well as its value. Calls that should block run on a
 * helper thread that unblocks and joins itself when a test ends early.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>
#include <variant>
#include <vector>

#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/socket_client.h"

namespace {

using namespace test_fixtures;

// Port 0 lets the system choose a free port, which callers read back through local_endpoint. The
// checks are EXPECT, since ASSERT can't be used in a function that returns a value.
Socket listening_on_loopback() {
    auto opened = Socket::open_tcp();
    Socket listener = std::move(std::get<Socket>(opened));
    EXPECT_EQ(listener.bind("127.0.0.1", 0), std::nullopt);
    EXPECT_EQ(listener.listen(5), std::nullopt);
    return listener;
}

// A receive started on a thread of its own, so that the test can act while it blocks.
class ReceiveOnAThread {
  public:
    // The thread keeps using the socket and the buffer, so both must outlive this object: declare
    // them before it.
    ReceiveOnAThread(Socket& socket, char* buffer, std::size_t capacity)
        : m_socket(socket), m_thread([this, buffer, capacity] {
              // The result is stored before the flag is set, so a true flag means the result is
              // complete.
              m_result = m_socket.receive(buffer, capacity);
              m_returned = true;
          }) {}
    // A test that stopped early leaves no receive blocked.
    ~ReceiveOnAThread() {
        // After result() the thread is already joined, and a second join would throw.
        if (!m_thread.joinable()) return;
        // Shutting the socket down ends a receive that still waits; without it the join below
        // could hang.
        if (!m_returned) m_socket.shutdown_both();
        m_thread.join();
    }
    // The thread's lambda holds this object's address, so a copy would leave it writing to the
    // original.
    ReceiveOnAThread(const ReceiveOnAThread&) = delete;
    ReceiveOnAThread& operator=(const ReceiveOnAThread&) = delete;

    // Whether the receive returned within 200 ms, with nothing to receive: a receive that does
    // not block returns at once.
    bool returned_at_once() const {
        // A receive that wrongly doesn't block has this long to set the flag; a correct one costs
        // the test the full 200 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return m_returned;
    }

    // The receive's result, once it has returned.
    std::variant<std::size_t, SocketError> result() const {
        // Waits without a limit, so call it once and only after something was sent. The join also
        // makes the plain m_result safe to read here.
        m_thread.join();
        return m_result;
    }

  private:
    Socket& m_socket;
    std::atomic<bool> m_returned{false};
    std::variant<std::size_t, SocketError> m_result;
    // Declared last, so that the flag and the result exist before the thread starts to use them.
    // It is mutable because result() is const and joins it.
    mutable std::thread m_thread;
};

TEST(Socket, AcceptWithNothingWaitingNeitherBlocksNorBreaksTheListener) {
    Socket listener = listening_on_loopback();
    auto accepted = listener.accept();
    ASSERT_TRUE(std::holds_alternative<AcceptError>(accepted));
    EXPECT_EQ(std::get<AcceptError>(accepted).kind, AcceptFailure::NothingWaiting);

    // A wait that runs out gives an empty list, not an error, which also shows that the failed
    // accept left the listener usable.
    auto waited = wait_until_readable({&listener}, std::chrono::milliseconds(20));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::size_t>>(waited));
    EXPECT_TRUE(std::get<std::vector<std::size_t>>(waited).empty());
}

TEST(Socket, AcceptGivesABlockingConnectionAndItsPeer) {
    Socket listener = listening_on_loopback();
    const auto port = std::get<Ipv4Endpoint>(listener.local_endpoint()).port;
    Socket client = connect_to("127.0.0.1", port);
    const auto client_port = std::get<Ipv4Endpoint>(client.local_endpoint()).port;

    auto waited = wait_until_readable({&listener}, std::chrono::seconds(10));
    // The wait gives positions in the list passed to it: {0} is one element, the listener's index,
    // not an empty vector.
    ASSERT_EQ(std::get<std::vector<std::size_t>>(waited), std::vector<std::size_t>{0});
    auto accepted = listener.accept();
    ASSERT_TRUE(std::holds_alternative<Accepted>(accepted));
    auto& [connection, peer] = std::get<Accepted>(accepted);
    EXPECT_EQ(peer.address, "127.0.0.1");
    EXPECT_EQ(peer.port, client_port);

    // A blocking receive waits for the bytes instead of failing with "would block".
    char buffer[4];
    // Declared after the buffer and the connection, so it is destroyed first if an assertion
    // leaves the test early.
    const ReceiveOnAThread received(connection, buffer, sizeof buffer);
    EXPECT_FALSE(received.returned_at_once()) << "receive returned before anything was sent";
    ASSERT_EQ(client.send_all("late", 4), std::nullopt);
    const auto result = received.result();
    ASSERT_TRUE(std::holds_alternative<std::size_t>(result));
    // TCP may hand over the four bytes in pieces, so any count above zero will do.
    EXPECT_GT(std::get<std::size_t>(result), 0u);
}

TEST(Socket, ReceiveWaitingTakesOnlyWhatHasArrived) {
    Socket listener = listening_on_loopback();
    const auto port = std::get<Ipv4Endpoint>(listener.local_endpoint()).port;
    Socket client = connect_to("127.0.0.1", port);
    ASSERT_EQ(std::get<std::vector<std::size_t>>(
                  wait_until_readable({&listener}, std::chrono::seconds(10))),
              std::vector<std::size_t>{0});
    Socket connection = std::move(std::get<Accepted>(listener.accept()).connection);

    char buffer[16];
    // Zero here means nothing has arrived yet, although the connection is still open.
    auto nothing = connection.receive_waiting(buffer, sizeof buffer);  // must not block
    ASSERT_EQ(std::get<std::size_t>(nothing), 0u);

    ASSERT_EQ(client.send_all("abcdef", 6), std::nullopt);
    ASSERT_EQ(std::get<std::vector<std::size_t>>(
                  wait_until_readable({&connection}, std::chrono::seconds(10))),
              std::vector<std::size_t>{0});
    // Room for 4 of the 6 bytes: the other 2 must stay queued for the next call, which has room
    // for 12.
    auto part = connection.receive_waiting(buffer, 4);
    ASSERT_EQ(std::get<std::size_t>(part), 4u);
    auto rest = connection.receive_waiting(buffer + 4, sizeof buffer - 4);
    ASSERT_EQ(std::get<std::size_t>(rest), 2u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

struct FailureCase {
    const char* name;
    // Gives the error of the failed call, or nothing if it unexpectedly succeeded, which fails the
    // test.
    std::function<std::optional<SocketError>()> attempt;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SocketFailure : public testing::TestWithParam<FailureCase> {};

// Every failure carries the system's text, which the diagnostic lines show.
TEST_P(SocketFailure, CarriesTheSystemsText) {
    auto error = GetParam().attempt();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->text.empty());
}

// Takes the result by value, so a socket that was opened after all is closed on return.
std::optional<SocketError> error_of(std::variant<Socket, SocketError> result) {
    if (auto* error = std::get_if<SocketError>(&result)) return *error;
    return std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketFailure,
    testing::Values(FailureCase{"ConnectRefused",
                                [] {
                                    // Static, so the socket keeps its port until the process ends
                                    // and no other program can start answering there.
                                    static const Socket refusing =
                                        test_fixtures::refusing_loopback_socket();
                                    return error_of(connect_tcp(
                                        "127.0.0.1", test_fixtures::local_port(refusing)));
                                }},
                    FailureCase{"UnknownHost",
                                [] { return error_of(connect_tcp("no-such-host.invalid", 80)); }},
                    FailureCase{"PortTaken",
                                [] {
                                    static Socket holder = listening_on_loopback();
                                    const auto port =
                                        std::get<Ipv4Endpoint>(holder.local_endpoint()).port;
                                    Socket second = std::move(std::get<Socket>(Socket::open_tcp()));
                                    // The holder still listens on this port, so the bind must
                                    // fail; bind returns its error directly and needs no error_of.
                                    return second.bind("127.0.0.1", port);
                                }},
                    FailureCase{"NotAnAddress",
                                [] {
                                    Socket socket = std::move(std::get<Socket>(Socket::open_tcp()));
                                    // bind wants a numeric address and doesn't look up names, not
                                    // even this one.
                                    return socket.bind("localhost", 0);
                                }}),
    test_fixtures::NameOfCase());

// A dial that gets no answer ends at its limit with an error that says so. The listener's full
// queue stands in for a phone that drops packets: Linux (and Wine on it) drops a SYN that a full
// queue can't take, where Windows would refuse it (docs/windows-release.md).
TEST(Socket, ADialWithoutAnswerEndsAtItsLimit) {
    Socket listener = std::move(std::get<Socket>(Socket::open_tcp()));
    ASSERT_EQ(listener.bind("127.0.0.1", 0), std::nullopt);
    ASSERT_EQ(listener.listen(1), std::nullopt);
    const std::uint16_t port = local_port(listener);
    // Keeps the answered dials open while later ones try to get into the queue.
    std::vector<Socket> queued;  // never accepted
    std::optional<SocketError> last_failure;
    // Stops at the first failure. Eight dials are well above the backlog of 1, as a system may
    // queue somewhat more than it was asked to.
    for (int i = 0; i < 8 && !last_failure; ++i) {
        auto dialled = connect_tcp("127.0.0.1", port, std::chrono::milliseconds(1500));
        if (auto* socket = std::get_if<Socket>(&dialled)) {
            queued.push_back(std::move(*socket));
        } else {
            last_failure = std::get<SocketError>(dialled);
        }
    }

    ASSERT_TRUE(last_failure.has_value()) << queued.size() << " dials answered";
    EXPECT_FALSE(queued.empty()) << "the queue took the first dials";
    EXPECT_EQ(last_failure->text, "Connection timed out: no answer within 1500 ms");
}

TEST(Socket, ResolvesToTheFirstIpv4Answer) {
    EXPECT_EQ(std::get<std::string>(resolve_ipv4("127.0.0.1")), "127.0.0.1");
    // rfind from position 0 tests the prefix, so any 127.x address passes.
    EXPECT_EQ(std::get<std::string>(resolve_ipv4("localhost")).rfind("127.", 0), 0u);
    // The name depends on the machine, so only the success of the call is checked.
    EXPECT_TRUE(std::holds_alternative<std::string>(local_host_name()));
}

TEST(Socket, SendingToAGonePeerGivesAnErrorNotASignal) {
    std::optional<SocketError> error;
    {
        LoopbackServer server([](Socket&) {});  // closes every connection at once
        Socket client = connect_to("127.0.0.1", server.port());
        // Sending starts only once the close has reached the client.
        ASSERT_TRUE(closed_within(client));
        const std::string block(65536, 'x');
        // The first sends may succeed, because the system merely buffers them until the peer's
        // reset arrives. Up to 100 blocks of 64 KiB, about 6.5 MB, give the error time to show. On
        // POSIX an unhandled SIGPIPE would end the whole test process here.
        for (int i = 0; i < 100 && !error; ++i) error = client.send_all(block.data(), block.size());
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->text.empty());
}

}  // namespace
