#include "relay/port_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "tests/relay/relay_test_support.h"

namespace {

using namespace relay_test;

// A scripted port draw; throws when the script runs out so that a loop can't run away.
PortDraw scripted(std::deque<std::uint16_t>& draws) {
    return [&draws] {
        if (draws.empty()) throw std::runtime_error("no more draws");
        const auto port = draws.front();
        draws.pop_front();
        return port;
    };
}

TEST(FindFreePort, DrawsAgainOnEmulatorPortsAndOnPortsInUse) {
    auto opened = Socket::open_tcp();
    Socket taken = std::move(std::get<Socket>(opened));
    ASSERT_FALSE(taken.bind("127.0.0.1", 0));
    ASSERT_FALSE(taken.listen(1));
    const auto taken_port = std::get<Ipv4Endpoint>(taken.local_endpoint()).port;
    const auto free_port = unused_loopback_port();

    std::deque<std::uint16_t> draws{5554, 5555, 5585, taken_port, free_port, 40000};
    EXPECT_EQ(std::get<std::uint16_t>(find_free_port(scripted(draws))), free_port);
    EXPECT_EQ(draws, std::deque<std::uint16_t>{40000});
}

// Every draw taken: a failure after the bound, never an endless loop.
TEST(FindFreePort, GivesUpAfterItsDraws) {
    std::deque<std::uint16_t> draws(kMaxPortDraws + 5, 5560);
    const auto found = find_free_port(scripted(draws));
    ASSERT_TRUE(std::holds_alternative<SocketError>(found));
    EXPECT_EQ(draws.size(), 5u);
}

TEST(FindFreePort, DefaultDrawCoversTheWholeRangeUniformly) {
    int lowest = 65535;
    int highest = 0;
    for (int i = 0; i < 20000; ++i) {
        const int port = draw_port_uniformly();
        lowest = std::min(lowest, port);
        highest = std::max(highest, port);
    }
    EXPECT_GE(lowest, 1024);
    EXPECT_LT(lowest, 1100);
    EXPECT_LE(highest, 65535);
    EXPECT_GT(highest, 65450);
    for (int i = 0; i < 200; ++i) {
        const auto port = std::get<std::uint16_t>(find_free_port());
        EXPECT_TRUE(port >= 1024 && !(port >= 5554 && port <= 5585)) << port;
    }
}

}  // namespace
