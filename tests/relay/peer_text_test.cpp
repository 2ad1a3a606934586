/*
 * Pins the exact text of a peer, where port 0 prints like any other.
 */
#include "relay/peer_text.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatPeer, ShowsAddressInQuotesCommaBlankPort) {
    EXPECT_EQ(format_peer({"127.0.0.1", 51234}), "('127.0.0.1', 51234)");
    EXPECT_EQ(format_peer({"10.231.7.2", 0}), "('10.231.7.2', 0)");
}

}  // namespace
