// A socket link on real loopback connections: its stop cuts waiting calls short whatever the
// peers do, and the end of one direction is a half-close.
#include "platform/socket_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/fixtures/must.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/socket_client.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::connect_to;
using test_fixtures::local_port;
using test_fixtures::must;
using test_fixtures::wait_until;
using Direction = SocketLink::Direction;

// Whether the socket has something to read (bytes or the end) within ten seconds.
bool readable_soon(const Socket& socket) {
    return !must(wait_until_readable({&socket}, 10s), "wait until readable").empty();
}

Socket accept_one(Socket& listener) {
    if (!readable_soon(listener)) throw std::runtime_error("no connection to accept");
    auto accepted = listener.accept();
    if (auto* error = std::get_if<AcceptError>(&accepted)) {
        throw std::runtime_error("accept: " + error->error.text);
    }
    return std::move(std::get<Accepted>(accepted).connection);
}

Socket listener_on_loopback() {
    Socket listener = must(Socket::open_tcp(), "socket");
    must(listener.bind("127.0.0.1", 0), "bind");
    must(listener.listen(2), "listen");
    return listener;
}

// A link joined as a relay joins one: an accepted connection first, a connection it made second;
// and the far end of each.
struct LinkedPeers {
    Socket first_peer;
    Socket second_peer;
    std::unique_ptr<SocketLink> link;
};

LinkedPeers linked_peers() {
    Socket first_listener = listener_on_loopback();
    Socket first_peer = connect_to("127.0.0.1", local_port(first_listener));
    Socket first = accept_one(first_listener);
    Socket second_listener = listener_on_loopback();
    Socket second = connect_to("127.0.0.1", local_port(second_listener));
    Socket second_peer = accept_one(second_listener);
    auto link = must(SocketLink::join(std::move(first), std::move(second)), "join");
    return LinkedPeers{std::move(first_peer), std::move(second_peer), std::move(link)};
}

struct StopCase {
    const char* name;
    // A call that waits for as long as the peers do nothing; whether it ended as a stopped call
    // ends (receive: 0; send: an error).
    std::function<bool(SocketLink&)> waiting_call;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class SocketLinkStop : public testing::TestWithParam<StopCase> {};

// The peers neither send nor read nor close: only the stop can end the call.
TEST_P(SocketLinkStop, CutsAWaitingCallShortWhateverThePeersDo) {
    LinkedPeers peers = linked_peers();
    std::atomic<bool> returned{false};
    std::atomic<bool> ended_as_stopped{false};
    std::thread call([&] {
        ended_as_stopped = GetParam().waiting_call(*peers.link);
        returned = true;
    });
    // Gives the call time to start waiting; it must not return by itself meanwhile.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned.load()) << "the call returned before the stop";

    peers.link->stop();
    const bool cut_short = wait_until([&] { return returned.load(); }, 10s);
    // Should the stop have failed, closing the peers ends the call, so the thread can be joined.
    if (!cut_short) {
        peers.first_peer.close();
        peers.second_peer.close();
    }
    call.join();

    EXPECT_TRUE(cut_short) << "the stop did not end the waiting call";
    EXPECT_TRUE(ended_as_stopped.load());
    EXPECT_TRUE(peers.link->stopped());
}

const StopCase kStopCases[] = {
    {"ReceiveFromASilentPeer",
     [](SocketLink& link) {
         char buffer[64];
         auto received = link.receive(Direction::SecondToFirst, buffer, sizeof buffer);
         return std::holds_alternative<std::size_t>(received) &&
                std::get<std::size_t>(received) == 0;
     }},
    // More than the sockets' buffers hold: the send waits for a peer that never reads.
    {"SendToAPeerThatNeverReads",
     [](SocketLink& link) {
         const std::string block(64 * 1024 * 1024, 'x');
         return link.send_all(Direction::FirstToSecond, block.data(), block.size()).has_value();
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SocketLinkStop, testing::ValuesIn(kStopCases),
                         test_fixtures::NameOfCase());

// The end of one direction reaches its peer as the end of the stream, while that peer's answer
// still crosses the other way: nothing is reset.
TEST(SocketLink, EndSendingIsAHalfClose) {
    LinkedPeers peers = linked_peers();
    must(peers.link->send_all(Direction::FirstToSecond, "last", 4), "send");
    peers.link->end_sending(Direction::FirstToSecond);

    EXPECT_EQ(test_fixtures::receive_exactly(peers.second_peer, 4), "last");
    char buffer[16];
    ASSERT_TRUE(readable_soon(peers.second_peer)) << "no end of stream";
    auto end = peers.second_peer.receive(buffer, sizeof buffer);
    ASSERT_TRUE(std::holds_alternative<std::size_t>(end)) << std::get<SocketError>(end).text;
    EXPECT_EQ(std::get<std::size_t>(end), 0u) << "no end of stream";

    must(peers.second_peer.send_all("answer", 6), "answer");
    ASSERT_TRUE(readable_soon(peers.link->second())) << "no answer";
    auto answer = peers.link->receive(Direction::SecondToFirst, buffer, sizeof buffer);
    ASSERT_TRUE(std::holds_alternative<std::size_t>(answer)) << std::get<SocketError>(answer).text;
    EXPECT_EQ(std::string(buffer, std::get<std::size_t>(answer)), "answer");
    EXPECT_FALSE(peers.link->stopped());
}

}  // namespace
