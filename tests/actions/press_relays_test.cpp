#include "actions/press_relays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> newest(const PressRelays& presses) {
    std::vector<std::string> relays;
    for (const KeeperRelay& relay : presses.newest())
        relays.push_back(relay.token + " " + relay.address + (relay.loading ? " loading" : ""));
    return relays;
}

// "address newer=ADDRESS|none rented|gone" per earlier relay among `listed`.
std::vector<std::string> earlier(const PressRelays& presses,
                                 const std::vector<std::string>& listed) {
    std::vector<AdbDevice> devices;
    for (const std::string& serial : listed)
        devices.push_back({serial, AdbDeviceState::Device, "device"});
    std::vector<std::string> relays;
    for (const EarlierRelay& relay : presses.earlier_among(devices)) {
        relays.push_back(relay.address + " newer=" + relay.newest_of_phone.value_or("none") +
                         (relay.phone_still_rented ? " rented" : " gone"));
    }
    return relays;
}

TEST(PressRelays, EachTokenKeepsItsNewestPressThatOpenedAny) {
    PressRelays presses;
    const auto first = presses.begin_press();
    presses.add(first, "t1", "p:1", "a:1");
    presses.add(first, "t2", "q:1", "b:1");
    const auto second = presses.begin_press();
    ASSERT_GT(second, first);
    presses.add(second, "t1", "p:1", "a:2");
    presses.add(second, "t1", "p:2", "a:3");
    // t2's request failed in the second press: its first press's relays stay looked after.
    presses.connect_ended("a:2", KeeperClock::now());
    EXPECT_EQ(newest(presses),
              (std::vector<std::string>{"t1 a:2", "t1 a:3 loading", "t2 b:1 loading"}));
    // A late relay of the first press, whose worker was still opening them.
    presses.add(first, "t1", "p:3", "a:late");
    presses.add(first, "t2", "q:2", "b:late");
    EXPECT_EQ(newest(presses), (std::vector<std::string>{"t1 a:2", "t1 a:3 loading",
                                                         "t2 b:1 loading", "t2 b:late loading"}));
}

TEST(PressRelays, EarlierRelaysKnowTheirPhonesNewestRelay) {
    PressRelays presses;
    const auto first = presses.begin_press();
    presses.plan(first, "t1", {"p:1", "p:2"});
    presses.add(first, "t1", "p:1", "a:1");
    presses.add(first, "t1", "p:2", "a:2");
    const auto second = presses.begin_press();
    // The second press lists p:1 and p:3; p:2 is no longer rented. Its relays open one by one.
    presses.plan(second, "t1", {"p:1", "p:3"});
    EXPECT_TRUE(earlier(presses, {"a:1", "a:2"}).empty());  // the second has opened none yet
    presses.add(second, "t1", "p:3", "a:4");
    EXPECT_EQ(earlier(presses, {"a:1", "a:2", "a:4", "x:9"}),
              (std::vector<std::string>{"a:1 newer=none rented", "a:2 newer=none gone"}));
    presses.add(second, "t1", "p:1", "a:3");
    EXPECT_EQ(earlier(presses, {"a:1"}), (std::vector<std::string>{"a:1 newer=a:3 rented"}));
}

}  // namespace
