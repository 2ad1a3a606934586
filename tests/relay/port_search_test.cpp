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
    ASSERT_EQ(taken.bind("127.0.0.1", 0), std::nullopt);
    ASSERT_EQ(taken.listen(1), std::nullopt);
    const auto taken_port = local_port(taken);
    // Ports free a moment ago: another program may take one before the search reaches it, so
    // three of them follow, and the search must stop at the first that is still free.
    std::deque<std::uint16_t> candidates;
    for (int i = 0; i < 3; ++i) candidates.push_back(local_port(refusing_loopback_socket()));

    std::deque<std::uint16_t> draws{5554, 5555, 5585, taken_port};
    draws.insert(draws.end(), candidates.begin(), candidates.end());
    draws.push_back(40000);
    const auto found = find_free_port(scripted(draws));
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(found));
    const auto at = std::find(candidates.begin(), candidates.end(), std::get<std::uint16_t>(found));
    ASSERT_NE(at, candidates.end()) << std::get<std::uint16_t>(found);
    std::deque<std::uint16_t> left(at + 1, candidates.end());
    left.push_back(40000);
    EXPECT_EQ(draws, left) << "the search stops at the port it returns";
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
