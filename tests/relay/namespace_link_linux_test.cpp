// The namespace link's own promise, beyond what the relay's peer tests use: no connection from
// inside waits longer than its limit, so a broken link fails a test with the step named.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/socket_client.h"
#include "tests/relay/namespace_link.h"

namespace {

using namespace std::chrono_literals;
using relay_test::NamespaceLink;

TEST(NamespaceLink, AConnectionOverABrokenLinkFailsWithinItsLimitNamingTheStep) {
    if (auto reason = relay_test::namespace_links_unavailable()) GTEST_SKIP() << *reason;
    auto made = NamespaceLink::create();
    if (auto* error = std::get_if<std::string>(&made)) GTEST_SKIP() << *error;
    const NamespaceLink& link = *std::get<std::unique_ptr<NamespaceLink>>(made);
    // A listener that the handshake reaches while the link is up.
    Socket listener = std::move(std::get<Socket>(Socket::open_tcp()));
    ASSERT_EQ(listener.bind(link.host_address, 0), std::nullopt);
    ASSERT_EQ(listener.listen(1), std::nullopt);
    const std::uint16_t port = test_fixtures::local_port(listener);
    ASSERT_TRUE(std::holds_alternative<Socket>(link.connect_from_inside(link.host_address, port)));

    // Down here, the veth drops what the namespace sends: no answer ever comes.
    ASSERT_EQ(test_fixtures::run_command({"ip", "link", "set", link.host_veth, "down"}, {}, 10s)
                  .exit_code,
              0);
    auto connected = link.connect_from_inside(link.host_address, port, 1s);

    ASSERT_TRUE(std::holds_alternative<SocketError>(connected));
    const std::string text = std::get<SocketError>(connected).text;
    EXPECT_EQ(text.rfind("connect from " + link.name + " to " + link.host_address + ":" +
                             std::to_string(port) + ": ",
                         0),
              0u)
        << text;
}

}  // namespace
