#include "platform/local_peer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct PeerCase {
    const char* peer;
    std::vector<std::string> own;
    bool local;
};

class LocalPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(LocalPeer, OnlyLoopbackAndOwnAddressesAreLocal) {
    EXPECT_EQ(is_local_peer(GetParam().peer, GetParam().own), GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPeer,
    testing::Values(PeerCase{"127.0.0.1", {}, true}, PeerCase{"127.0.1.1", {}, true},
                    PeerCase{"127.255.255.254", {"192.0.2.2"}, true},
                    PeerCase{"192.0.2.2", {"127.0.0.1", "192.0.2.2"}, true},
                    PeerCase{"10.231.7.1", {"192.0.2.2", "10.231.7.1"}, true},
                    PeerCase{"192.0.2.3", {"127.0.0.1", "192.0.2.2"}, false},
                    PeerCase{"10.231.7.2", {"10.231.7.1"}, false}, PeerCase{"128.0.0.1", {}, false},
                    PeerCase{"126.255.255.255", {}, false},
                    PeerCase{"0.0.0.0", {"127.0.0.1"}, false}, PeerCase{"1.127.0.1", {}, false}));

TEST(LocalPeer, OwnInterfaceAddressesIncludeLoopback) {
    const auto own = own_interface_addresses();
    EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
}

}  // namespace
