// The own address followed: what a look changes, where a relay goes (one table of looks), then a
// relay worker opening its wanted relays again on loopback's second address.
#include "relay/own_address_watch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/wait_until.h"
#include "tests/relay/relay_test_support.h"

namespace {

using namespace relay_test;

const std::string kA = "10.231.0.1";
const std::string kB = "10.231.0.9";
const std::string kC = "192.168.7.3";

AddressLook look(std::optional<std::string> own, std::vector<std::string> machine) {
    return {std::move(own), std::move(machine)};
}

// From the machine on kA (a relay listening there), the looks in order; then where each relay
// host named goes, and how often what is known changed.
struct LookCase : test_fixtures::NamedCase<LookCase> {
    using NamedCase::NamedCase;
    LookCase& looks(std::vector<AddressLook> in_order) { return set(&LookCase::m_looks, in_order); }
    LookCase& homes(std::vector<std::pair<std::string, std::optional<std::string>>> expected) {
        return set(&LookCase::m_homes, expected);
    }
    LookCase& changes(std::uint64_t expected) { return set(&LookCase::m_changes, expected); }

    std::vector<AddressLook> m_looks;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_homes;
    std::uint64_t m_changes = 0;
};

void PrintTo(const LookCase& c, std::ostream* out) { *out << c.name; }

class OwnAddressLooks : public testing::TestWithParam<LookCase> {};

TEST_P(OwnAddressLooks, ARelayGoesWhereTheOwnAddressIsOnceTheMachineLostItsOwn) {
    const LookCase& c = GetParam();
    KnownAddress known = after_look({}, look(kA, {"127.0.0.1", kA}));
    const std::uint64_t first = known.changes;
    for (const AddressLook& next : c.m_looks) known = after_look(known, next);
    EXPECT_EQ(known.changes - first, c.m_changes);
    for (const auto& [relay_host, home] : c.m_homes)
        EXPECT_EQ(new_home_of(relay_host, known), home) << relay_host;
}

INSTANTIATE_TEST_SUITE_P(
    Looks, OwnAddressLooks,
    testing::Values(
        LookCase("OldAddressGoneForANewOne")
            .looks({look(kB, {"127.0.0.1", kB})})
            .homes({{kA, kB}, {kB, std::nullopt}})
            .changes(1),
        LookCase("SameAddressAgainChangesNothing")
            .looks({look(kA, {"127.0.0.1", kA})})
            .homes({{kA, std::nullopt}})
            .changes(0),
        LookCase("ALookThatFailsChangesNothing")
            .looks({look(std::nullopt, {}), look(std::string(), {})})
            .homes({{kA, std::nullopt}})
            .changes(0),
        LookCase("TwoChangesInARowGoToTheLatest")
            .looks({look(kB, {"127.0.0.1", kB}), look(kC, {"127.0.0.1", kC})})
            .homes({{kA, kC}, {kB, kC}, {kC, std::nullopt}})
            .changes(2),
        // A VPN that takes the host name: the old address is still the machine's, and its relays
        // still reach adb.
        LookCase("OldAddressStillTheMachinesStays")
            .looks({look(kB, {"127.0.0.1", kA, kB})})
            .homes({{kA, std::nullopt}})
            .changes(1),
        // The old lease back beside the new one: the relays that moved stay where they are.
        LookCase("OldAddressBackMovesNothingMore")
            .looks({look(kB, {"127.0.0.1", kB}), look(kA, {"127.0.0.1", kA, kB})})
            .homes({{kB, std::nullopt}})
            .changes(2)),
    test_fixtures::NameOfCase{});

// A listener on `host`:`port`, holding the port.
Socket listening_on(const std::string& host, std::uint16_t port) {
    auto opened = Socket::open_tcp();
    Socket& socket = std::get<Socket>(opened);
    EXPECT_EQ(socket.bind(host, port), std::nullopt);
    EXPECT_EQ(socket.listen(1), std::nullopt);
    return std::move(socket);
}

// What the machine looks like to the watch, set by the test.
class TestMachine {
  public:
    void set(std::string own, std::vector<std::string> machine) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_own = std::move(own);
        m_machine = std::move(machine);
    }
    std::optional<std::string> own() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_own;
    }
    std::vector<std::string> machine() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_machine;
    }

  private:
    mutable std::mutex m_mutex;
    std::string m_own = "127.0.0.1";
    std::vector<std::string> m_machine = {"127.0.0.1"};
};

// Relays on 127.0.0.1, then the machine "loses" it for 127.0.0.2: each wanted relay is opened
// again there, on its own port when free, with its registry entry, line and row; the one not
// wanted stays; the old ones keep serving.
TEST(RelayWorkerMove, WantedRelaysOpenAgainOnTheNewAddressOnTheirPortWhenFree) {
    LoopbackServer phone1(greet_then_echo("phone-1"));
    LoopbackServer phone2(greet_then_echo("phone-2"));
    LoopbackServer phone3(greet_then_echo("phone-3"));
    TestMachine machine;
    OwnAddressWatch watch([&] { return machine.own(); }, [&] { return machine.machine(); });
    watch.take({machine.own(), machine.machine()});
    std::mutex mutex;
    std::string not_wanted;
    WorkerOptions options;
    options.address_watch = &watch;
    options.follows_address = [&](const std::string& relay_address) {
        const std::lock_guard<std::mutex> lock(mutex);
        return relay_address != not_wanted;
    };
    DiagnosticRecorder capture;
    WorkerRun run(options);
    const auto rows = run.open(
        {plan_to("Phone-1", phone1), plan_to("Phone-2", phone2), plan_to("Phone-3", phone3)},
        "token-M");
    ASSERT_EQ(rows.size(), 3u);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        not_wanted = rows[2].relay_address;
    }
    // Phone 2's port is taken on the new address.
    const Socket taken = listening_on("127.0.0.2", port_of(rows[1].relay_address));

    machine.set("127.0.0.2", {"127.0.0.2"});
    watch.take({machine.own(), machine.machine()});
    ASSERT_TRUE(run.rows.wait_for(5)) << capture.take();
    const auto after = run.rows.rows();
    const std::string moved1 = after[3].relay_address;
    const std::string moved2 = after[4].relay_address;
    EXPECT_EQ(moved1, "127.0.0.2:" + std::to_string(port_of(rows[0].relay_address)));
    EXPECT_EQ(moved2.rfind("127.0.0.2:", 0), 0u) << moved2;
    EXPECT_NE(port_of(moved2), port_of(rows[1].relay_address));
    EXPECT_EQ(after[3].name, "Phone-1");
    EXPECT_EQ(after[4].name, "Phone-2");
    EXPECT_EQ(run.moves(), (std::vector<std::string>{rows[0].relay_address + " -> " + moved1,
                                                     rows[1].relay_address + " -> " + moved2}));
    EXPECT_EQ(run.registry.addresses("token-M"),
              (std::vector<std::string>{rows[0].relay_address, rows[1].relay_address,
                                        rows[2].relay_address, moved1, moved2}));
    // The new relays lead to their phones, and the old ones still serve.
    for (const auto& [relay, greeting] :
         {std::pair{moved1, "phone-1"}, std::pair{moved2, "phone-2"},
          std::pair{rows[0].relay_address, "phone-1"}}) {
        Socket adb = connect_to(relay);
        EXPECT_EQ(receive_exactly(adb, 7), greeting) << relay;
    }
    const std::string output = capture.take();
    EXPECT_NE(output.find("Own IPv4 address changed from 127.0.0.1 to 127.0.0.2"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(moved1 + "  -  " + phone1.address()), std::string::npos) << output;
}

}  // namespace
