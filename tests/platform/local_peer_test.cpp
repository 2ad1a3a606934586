/*
 * Checks which peers is_local_peer counts as this computer: loopback addresses, or an exact match
 * in the list of own addresses passed in. The table supplies that list itself, so its results
 * don't depend on the machine; only the last test reads the real interfaces.
 */
#include "platform/local_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

struct PeerCase {
    const char* name;
    const char* peer;
    // Where this is empty, a true result can only come from the loopback range.
    std::vector<std::string> own;
    bool local;
};

void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name << ": peer " << c.peer << ", own " << testing::PrintToString(c.own);
}

class LocalPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(LocalPeer, OnlyLoopbackAndOwnAddressesAreLocal) {
    EXPECT_EQ(is_local_peer(GetParam().peer, GetParam().own), GetParam().local);
}

const PeerCase kCases[] = {
    {"Loopback", "127.0.0.1", {}, true},
    {"OtherLoopback", "127.0.1.1", {}, true},
    {"TopOfLoopback", "127.255.255.254", {"192.0.2.2"}, true},
    {"OwnAddress", "192.0.2.2", {"127.0.0.1", "192.0.2.2"}, true},
    {"SecondOwnAddress", "10.231.7.1", {"192.0.2.2", "10.231.7.1"}, true},
    {"NeighbourOfOwnAddress", "192.0.2.3", {"127.0.0.1", "192.0.2.2"}, false},
    {"SameNetworkOtherHost", "10.231.7.2", {"10.231.7.1"}, false},
    {"JustAboveLoopback", "128.0.0.1", {}, false},
    {"JustBelowLoopback", "126.255.255.255", {}, false},
    {"AnyAddress", "0.0.0.0", {"127.0.0.1"}, false},
    {"LoopbackDigitsElsewhere", "1.127.0.1", {}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LocalPeer, testing::ValuesIn(kCases), test_fixtures::NameOfCase());

TEST(LocalPeer, OwnInterfaceAddressesIncludeLoopback) {
    const auto own = own_interface_addresses();
    EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
}

}  // namespace
