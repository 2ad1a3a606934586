#include "keeper/press_relays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/rental_entries.h"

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

// A later press's result for the token whose first press opened relay a:1 to phone 127.0.0.1:9.
struct LaterResultCase {
    const char* name;
    RentalResult later;
    PressStanding first_relay;  // where a:1 then stands
    std::vector<std::string> newest;
};

void PrintTo(const LaterResultCase& c, std::ostream* out) { *out << c.name; }

class LaterResult : public testing::TestWithParam<LaterResultCase> {};

TEST_P(LaterResult, OnlyAnAnsweredRefusalLetsTheEarlierRelaysGo) {
    const LaterResultCase& c = GetParam();
    PressRelays presses;
    const auto first = presses.begin_press();
    presses.record_result(
        first, "t1", {RentalOutcome::RentalList, {test_fixtures::relay_plan("a", "127.0.0.1", 9)}});
    presses.add(first, "t1", "127.0.0.1:9", "a:1");
    presses.record_result(presses.begin_press(), "t1", c.later);
    EXPECT_EQ(presses.standing_of("a:1").standing, c.first_relay);
    EXPECT_EQ(presses.standing_of("a:1").token, "t1");
    EXPECT_EQ(newest(presses), c.newest);
    // The keeper detaches a let-go relay that adb lists.
    const auto listed = earlier(presses, {"a:1"});
    if (c.first_relay == PressStanding::Refused) {
        EXPECT_EQ(listed, std::vector<std::string>{"a:1 newer=none gone"});
    } else {
        EXPECT_TRUE(listed.empty());
    }
}

const std::vector<std::string> kFirstKept{"t1 a:1 loading"};

const LaterResultCase kLaterResults[] = {
    {"AnsweredRefusal", {RentalOutcome::Sai_Token, {}, true}, PressStanding::Refused, {}},
    {"RentsNothing", {RentalOutcome::No_re, {}, true}, PressStanding::Refused, {}},
    {"NoAnswer", {RentalOutcome::Sai_Token, {}, false}, PressStanding::Newest, kFirstKept},
    // A 503 whose body says "data": [] is the server's trouble, not the token's.
    {"RentsNothingUnder503", {RentalOutcome::No_re, {}, false}, PressStanding::Newest, kFirstKept},
    // A list whose relays have not opened (or never do) changes nothing yet.
    {"ListNotYetOpened",
     {RentalOutcome::RentalList, {test_fixtures::relay_plan("a", "127.0.0.1", 9)}},
     PressStanding::Newest,
     kFirstKept},
};

INSTANTIATE_TEST_SUITE_P(Cases, LaterResult, testing::ValuesIn(kLaterResults),
                         test_fixtures::NameOfCase{});

TEST(PressRelays, APressAfterARefusalMakesItsRelaysWantedAgain) {
    PressRelays presses;
    const auto first = presses.begin_press();
    presses.add(first, "t1", "p:1", "a:1");
    presses.record_result(presses.begin_press(), "t1", {RentalOutcome::Sai_Token, {}, true});
    const auto third = presses.begin_press();
    presses.add(third, "t1", "p:1", "a:3");
    EXPECT_EQ(presses.standing_of("a:1").standing, PressStanding::Earlier);
    EXPECT_EQ(presses.standing_of("a:3").standing, PressStanding::Newest);
    EXPECT_EQ(presses.standing_of("x:9").standing, PressStanding::Unknown);
}

// A token written twice in the file, or a rental list naming a phone twice: the press opens two
// relays of one phone, and only the first is looked after; the second is let go once the first
// is attached, as an earlier press's relay is.
TEST(PressRelays, ASecondRelayOfAPhoneInOnePressIsLetGo) {
    PressRelays presses;
    const auto press = presses.begin_press();
    presses.add(press, "t1", "p:1", "a:1");
    presses.add(press, "t1", "p:2", "a:2");
    presses.add(press, "t1", "p:1", "a:3");
    EXPECT_EQ(presses.standing_of("a:1").standing, PressStanding::Newest);
    EXPECT_EQ(presses.standing_of("a:3").standing, PressStanding::Duplicate);
    EXPECT_EQ(newest(presses), (std::vector<std::string>{"t1 a:1 loading", "t1 a:2 loading"}));
    EXPECT_EQ(earlier(presses, {"a:1", "a:2", "a:3"}),
              std::vector<std::string>{"a:3 newer=a:1 rented"});
}

}  // namespace

namespace {

// The machine's address changed: a relay opened again on the new one takes the old one's place in
// its press, and the old one is let go once the new one is attached; the next press forgets the
// move's address.
TEST(PressRelays, ARelayOpenedAgainOnANewAddressTakesTheOldOnesPlace) {
    PressRelays presses;
    const auto press = presses.begin_press();
    presses.add(press, "t1", "p:1", "10.0.0.1:40001");
    presses.add(press, "t1", "p:2", "10.0.0.1:40002");
    presses.connect_ended("10.0.0.1:40001", KeeperClock::now());
    presses.move("10.0.0.1:40001", "10.0.0.9:40001");
    EXPECT_EQ(presses.standing_of("10.0.0.1:40001").standing, PressStanding::Moved);
    EXPECT_EQ(presses.standing_of("10.0.0.9:40001").standing, PressStanding::Newest);
    EXPECT_EQ(newest(presses),
              (std::vector<std::string>{"t1 10.0.0.1:40002 loading", "t1 10.0.0.9:40001 loading"}));
    const auto listed =
        presses.earlier_among({{"10.0.0.1:40001", AdbDeviceState::Device, "device"}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed.front().moved);
    EXPECT_EQ(listed.front().newest_of_phone, "10.0.0.9:40001");
    EXPECT_EQ(presses.moved_to(), "10.0.0.9");
    static_cast<void>(presses.begin_press());  // a press that opens nothing yet
    EXPECT_EQ(presses.moved_to(), "");
}

}  // namespace
