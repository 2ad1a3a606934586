// The one answer to whether a relay may be attached now, with KẾT NỐI MIRELKA's wishes.
#include "keeper/wanted_relays.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

// Token t1 rents phone p:1; its first press opened a:1 for it.
struct World {
    World() {
        first_press = presses.begin_press();
        presses.add(first_press, "t1", "p:1", "a:1");
    }

    // A later press of t1 that opens a:2 for the same phone.
    void press_again() { presses.add(presses.begin_press(), "t1", "p:1", "a:2"); }
    // The same press opens a second relay of the phone (the token written twice in the file).
    void same_press_again() { presses.add(first_press, "t1", "p:1", "a:2"); }
    void revoke() { marks.mark("a:1"); }
    // The machine's address changed: a:1 is opened again as n:1, as the session does it.
    void move() {
        wishes.carry("a:1", "n:1");
        presses.move("a:1", "n:1");
    }
    // What the button does: the marks off first, then the wish.
    void press_mirelka(const std::string& relay) {
        marks.clear({relay});
        wishes.wish({relay}, presses.latest_press());
    }

    PressRelays presses;
    RevocationMarks marks;
    RelayWishes wishes;
    std::optional<std::vector<std::string>> tokens = std::vector<std::string>{"t1"};
    std::uint64_t first_press = 0;
    WantedRelays wanted{presses, marks, wishes, [this] { return tokens; }};
};

struct WantCase {
    const char* name;
    std::function<void(World&)> happens;
    std::string relay;
    RelayWant want;
    bool still_wished;  // whether the button's wish for the relay outlives the question
};

void PrintTo(const WantCase& c, std::ostream* out) { *out << c.name; }

class WantedRelayTable : public testing::TestWithParam<WantCase> {};

TEST_P(WantedRelayTable, AnswersWhetherARelayMayBeAttached) {
    const WantCase& c = GetParam();
    World world;
    c.happens(world);
    EXPECT_EQ(world.wanted.want(c.relay), c.want) << describe(world.wanted.want(c.relay));
    EXPECT_EQ(world.wishes.wished_at(c.relay).has_value(), c.still_wished);
    // The relay worker's question: an earlier press's relay keeps its phone until the keeper
    // lets it go; every other relay that is not wanted takes no connection.
    World again;
    c.happens(again);
    const bool carries = c.want == RelayWant::Wanted || c.want == RelayWant::Unknown ||
                         c.want == RelayWant::LetGo || c.want == RelayWant::Moved;
    EXPECT_EQ(again.wanted.may_carry(c.relay), carries);
}

const WantCase kWantCases[] = {
    {"NewestPressRelayWanted", [](World&) {}, "a:1", RelayWant::Wanted, false},
    {"NeverOpenedUnknown", [](World&) {}, "x:9", RelayWant::Unknown, false},
    {"RevokedNotWanted", [](World& w) { w.revoke(); }, "a:1", RelayWant::Revoked, false},
    {"LaterPressLetsGo", [](World& w) { w.press_again(); }, "a:1", RelayWant::LetGo, false},
    {"TokenOutOfTheFile", [](World& w) { w.tokens = std::vector<std::string>{"t2"}; }, "a:1",
     RelayWant::TokenGone, false},
    {"UnreadableFileChangesNothing", [](World& w) { w.tokens = std::nullopt; }, "a:1",
     RelayWant::Wanted, false},
    {"SecondRelayOfAPhoneInOnePress", [](World& w) { w.same_press_again(); }, "a:2",
     RelayWant::Duplicate, false},
    {"FirstRelayOfAPhoneInOnePressStaysWanted", [](World& w) { w.same_press_again(); }, "a:1",
     RelayWant::Wanted, false},
    {"MovedRelayLetGo", [](World& w) { w.move(); }, "a:1", RelayWant::Moved, false},
    {"RelayOnTheNewAddressWanted", [](World& w) { w.move(); }, "n:1", RelayWant::Wanted, false},
    // The button attaches what the user selected, wanted or not, and keeps it so.
    {"WishOutlivesARevocation",
     [](World& w) {
         w.revoke();
         w.press_mirelka("a:1");
     },
     "a:1", RelayWant::Wanted, true},
    {"WishOutlivesALetGo",
     [](World& w) {
         w.press_again();
         w.press_mirelka("a:1");
     },
     "a:1", RelayWant::Wanted, true},
    {"WishOutlivesASecondRelayOfAPhone",
     [](World& w) {
         w.same_press_again();
         w.press_mirelka("a:2");
     },
     "a:2", RelayWant::Wanted, true},
    {"WishMovesWithTheRelay",
     [](World& w) {
         w.press_again();
         w.press_mirelka("a:1");
         w.move();
     },
     "n:1", RelayWant::Wanted, true},
    // Something newer than the wish ends it for good.
    {"LaterPressEndsTheWish",
     [](World& w) {
         w.press_mirelka("a:1");
         w.press_again();
     },
     "a:1", RelayWant::LetGo, false},
    {"LaterRevocationEndsTheWish",
     [](World& w) {
         w.press_mirelka("a:1");
         w.revoke();
     },
     "a:1", RelayWant::Revoked, false},
    {"TokenOutOfTheFileEndsTheWish",
     [](World& w) {
         w.revoke();
         w.press_mirelka("a:1");
         w.tokens = std::vector<std::string>{"t2"};
     },
     "a:1", RelayWant::TokenGone, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WantedRelayTable, testing::ValuesIn(kWantCases),
                         test_fixtures::NameOfCase{});

// Once a wish has ended, the relay is back to where its press stands: a token back in the file
// does not bring the wish back.
TEST(WantedRelays, AnEndedWishStaysEnded) {
    World world;
    world.press_again();
    world.press_mirelka("a:1");
    world.tokens = std::vector<std::string>{"t2"};
    EXPECT_EQ(world.wanted.want("a:1"), RelayWant::LetGo);
    world.tokens = std::vector<std::string>{"t1"};
    EXPECT_EQ(world.wanted.want("a:1"), RelayWant::LetGo);
    EXPECT_FALSE(world.wishes.wished_at("a:1").has_value());
}

}  // namespace
