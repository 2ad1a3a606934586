#include "actions/press_relays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> newest(const PressRelays& presses) {
    std::vector<std::string> relays;
    for (const KeeperRelay& relay : presses.newest())
        relays.push_back(relay.token + " " + relay.address);
    return relays;
}

TEST(PressRelays, EachTokenKeepsItsNewestPressThatOpenedAny) {
    PressRelays presses;
    const auto first = presses.begin_press();
    presses.add(first, "t1", "a:1");
    presses.add(first, "t2", "b:1");
    const auto second = presses.begin_press();
    ASSERT_GT(second, first);
    presses.add(second, "t1", "a:2");
    presses.add(second, "t1", "a:3");
    // t2's request failed in the second press: its first press's relays stay looked after.
    EXPECT_EQ(newest(presses), (std::vector<std::string>{"t1 a:2", "t1 a:3", "t2 b:1"}));
    // A late relay of the first press, whose worker was still opening them.
    presses.add(first, "t1", "a:late");
    presses.add(first, "t2", "b:late");
    EXPECT_EQ(newest(presses),
              (std::vector<std::string>{"t1 a:2", "t1 a:3", "t2 b:1", "t2 b:late"}));
}

}  // namespace
