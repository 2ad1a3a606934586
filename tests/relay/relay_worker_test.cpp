#include "relay/relay_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/diagnostic_log.h"
#include "tests/fixtures/memory_log_files.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/rental_entries.h"
#include "tests/fixtures/wait_until.h"
#include "tests/relay/relay_test_support.h"

namespace {

using namespace relay_test;
using test_fixtures::relay_plan;

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, so an expected line ending in port 5000 isn't satisfied by one ending in
// 50001, as a substring search would be.
bool has_line(const std::string& output, const std::string& line) {
    const auto lines = lines_of(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(RelayWorker, ThreeRecordsGiveThreeRelaysRowsEntriesAndConnectsInRecordOrder) {
    LoopbackServer phone1(greet_then_echo("phone-1"));
    LoopbackServer phone2(greet_then_echo("phone-2"));
    LoopbackServer phone3(greet_then_echo("phone-3"));
    DiagnosticRecorder capture;
    WorkerRun run;
    // The last two arguments of relay_plan come back as the row's expiry and status. The values
    // differ in form (a whole number, a fraction, a JSON object) to show that their text reaches
    // the row unchanged; plan_to leaves them at the fixture's defaults.
    const auto rows =
        run.open({plan_to("Samsung-A52-T1", phone1),
                  relay_plan("Xiaomi-Mi9-T2", "127.0.0.1", phone2.port(), "30", "1"),
                  relay_plan("Oppo-F9-T3", "127.0.0.1", phone3.port(), "2.5", "{\"a\":1}")},
                 "token-A");
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> relays;
    for (const auto& row : rows) relays.push_back(row.relay_address);

    // Each relay leads to its own phone; the greeting arrives only after the handler ran.
    const LoopbackServer* phones[] = {&phone1, &phone2, &phone3};
    // The system picks each client's port, so it is noted here to build the "New connection" line
    // expected further down.
    std::vector<std::uint16_t> client_ports;
    for (int i = 0; i < 3; ++i) {
        Socket adb = connect_to(relays[i]);
        client_ports.push_back(std::get<Ipv4Endpoint>(adb.local_endpoint()).port);
        EXPECT_EQ(receive_exactly(adb, 7), "phone-" + std::to_string(i + 1));
        EXPECT_TRUE(echoes(adb, "ping"));
        EXPECT_EQ(phones[i]->accepted(), 1);
    }
    const std::string output = capture.take();

    EXPECT_EQ(rows[0].name, "Samsung-A52-T1");
    EXPECT_EQ(rows[1].name, "Xiaomi-Mi9-T2");
    EXPECT_EQ(rows[2].name, "Oppo-F9-T3");
    EXPECT_EQ(rows[0].expiry, "2030-01-01");
    EXPECT_EQ(rows[0].status, "ok");
    EXPECT_EQ(rows[1].expiry, "30");
    EXPECT_EQ(rows[1].status, "1");
    EXPECT_EQ(rows[2].expiry, "2.5");
    EXPECT_EQ(rows[2].status, "{\"a\":1}");
    std::set<std::uint16_t> ports;
    for (const auto& relay : relays) {
        EXPECT_EQ(relay.rfind("127.0.0.1:", 0), 0u) << relay;
        const auto port = port_of(relay);
        // Both ends of the excluded range are refused: 5553 and 5586 pass, 5554 and 5585 don't.
        EXPECT_TRUE(port >= 1024 && !(port >= 5554 && port <= 5585)) << port;
        ports.insert(port);
    }
    EXPECT_EQ(ports.size(), 3u);
    // Comparing whole vectors checks the order as well as the addresses: registry and connect
    // commands must both follow the rows.
    EXPECT_EQ(run.registry.addresses("token-A"), relays);
    EXPECT_EQ(run.connects(), relays);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(has_line(output, relays[i] + "  -  " + phones[i]->address())) << output;
        EXPECT_TRUE(has_line(
            output, "New connection from ('127.0.0.1', " + std::to_string(client_ports[i]) + ")"))
            << output;
    }
}

TEST(RelayWorker, NoEntriesOpenNothing) {
    WorkerRun run;
    run.start({}, "token-N");
    // The stop flag is set only in the destructor, so returning here shows that a worker with
    // nothing to serve ends by itself.
    ASSERT_TRUE(run.all_returned_within(std::chrono::seconds(10)));
    EXPECT_TRUE(run.rows.rows().empty());
    EXPECT_FALSE(run.registry.has_token("token-N"));
    EXPECT_TRUE(run.connects().empty());
}

// The number in the line is the entry's place in the whole list, counted from 1 with skipped ones
// included: the bad entry is second of three, hence "record 2", though only two relays open.
TEST(RelayWorker, SkippedRecordGetsALineWithItsNumberWhileTheOthersServe) {
    LoopbackServer phone1(greet_then_echo("phone-1"));
    LoopbackServer phone3(greet_then_echo("phone-3"));
    DiagnosticRecorder capture;
    WorkerRun run;
    run.start(
        {plan_to("A-B-C", phone1), SkippedRecord{"field 2 is not text"}, plan_to("D-E-F", phone3)},
        "token-B");
    const bool both = run.rows.wait_for(2);
    // Taken before any client connects, so the output holds no connection lines and can be
    // compared as a whole, order included.
    const std::string output = capture.take();
    ASSERT_TRUE(both);

    const auto rows = run.rows.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(lines_of(output),
              (std::vector<std::string>{rows[0].relay_address + "  -  " + phone1.address(),
                                        "Skipped rental record 2: field 2 is not text",
                                        rows[1].relay_address + "  -  " + phone3.address()}));
    EXPECT_EQ(rows[0].name, "A-B-C");
    EXPECT_EQ(rows[1].name, "D-E-F");
    EXPECT_EQ(run.registry.addresses("token-B").size(), 2u);
    EXPECT_EQ(run.connects().size(), 2u);
    Socket first = connect_to(rows[0].relay_address);
    Socket last = connect_to(rows[1].relay_address);
    EXPECT_EQ(receive_exactly(first, 7), "phone-1");
    EXPECT_EQ(receive_exactly(last, 7), "phone-3");
}

TEST(RelayWorker, PortOutOfRangeOpensTheRelayAndFailsEachConnection) {
    DiagnosticRecorder capture;
    WorkerRun run;
    // Port 1 is only a filler: the next line clears it. The relay's own line shows phone_text, so
    // the record's original text appears there even though the plan has no usable port.
    RelayPlan not_a_port = relay_plan("A-B-C", "127.0.0.1", 1);
    not_a_port.phone.port = std::nullopt;
    not_a_port.phone_text = "127.0.0.1:70000";
    const auto rows = run.open({not_a_port}, "token-P");
    ASSERT_EQ(rows.size(), 1u);
    Socket adb = connect_to(rows[0].relay_address);
    const bool closed = closed_within(adb);
    const std::string output = capture.take();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(has_line(output, rows[0].relay_address + "  -  127.0.0.1:70000")) << output;
    EXPECT_TRUE(has_line(output, "Error handling client: port must be 0-65535")) << output;
}

// A relay keeps at most 64 connections alive: the next is closed at once, with one line for the
// burst, and a place that frees up serves again. The relay's other work goes on meanwhile.
TEST(RelayWorker, ConnectionsPastTheCapAreClosedAtOnce) {
    // Must equal the relay's own limit, which the expected message below also spells out as 64.
    constexpr int kCap = 64;
    LoopbackServer phone(echo);
    DiagnosticRecorder capture;
    WorkerRun run;
    const auto rows = run.open({plan_to("A-B-C", phone)}, "token-M");
    ASSERT_EQ(rows.size(), 1u);
    const std::string relay = rows[0].relay_address;

    std::vector<Socket> held;
    for (int i = 0; i < kCap; ++i) {
        held.push_back(connect_to(relay));
        // The echo proves that this connection has been accepted and joined to the phone, so it
        // holds its place before the next one is made. A successful connect alone could still be
        // waiting in the listen backlog.
        ASSERT_TRUE(echoes(held.back(), "up")) << i;
    }
    std::vector<bool> closed;
    for (int i = 0; i < 5; ++i) {
        Socket extra = connect_to(relay);
        closed.push_back(closed_within(extra));
    }
    held.pop_back();  // frees one place once both its pumps have ended
    // The place is freed on other threads some time after the client closes, so early attempts may
    // still be turned away; each try makes a new connection until one echoes.
    const bool serves_again = test_fixtures::wait_until([&] {
        Socket again = connect_to(relay);
        return echoes(again, "again");
    });
    const std::string output = capture.take();

    EXPECT_EQ(closed, std::vector<bool>(5, true));
    EXPECT_TRUE(serves_again);
    const std::string full = "Relay " + relay + " has 64 connections open; closed the new one";
    EXPECT_NE(output.find(full), std::string::npos) << output;
    // The first and last occurrence coincide only if there is exactly one.
    EXPECT_EQ(output.find(full), output.rfind(full)) << "one line for the burst";
    // 64 held connections plus the one that served again make 65; the five extras and any failed
    // retries must not add to it.
    EXPECT_EQ(phone.accepted(), kCap + 1) << "none of the closed ones reached the phone";
}

TEST(RelayWorker, TwoRunsForOneTokenDoubleRowsRelaysAndEntries) {
    LoopbackServer phone1(greet_then_echo("phone-1"));
    LoopbackServer phone2(greet_then_echo("phone-2"));
    WorkerRun run;
    // The second open returns the rows of both.
    static_cast<void>(run.open({plan_to("A-B-C", phone1), plan_to("D-E-F", phone2)}, "token-D"));
    const auto rows = run.open({plan_to("A-B-C", phone1), plan_to("D-E-F", phone2)}, "token-D");
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> relays;
    for (const auto& row : rows) relays.push_back(row.relay_address);
    EXPECT_EQ(run.registry.addresses("token-D"), relays);
    EXPECT_EQ(std::set<std::string>(relays.begin(), relays.end()).size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        Socket adb = connect_to(relays[i]);
        EXPECT_EQ(receive_exactly(adb, 7), i % 2 == 0 ? "phone-1" : "phone-2");
    }
    EXPECT_EQ(phone1.accepted(), 2);
    EXPECT_EQ(phone2.accepted(), 2);
}

// The two ways a phone can be out of reach: a dial that is refused, and a record without a port to
// dial. The hook and the log must treat them alike.
struct UnreachableWorkerCase {
    const char* name;
    bool has_port;  // else the record's port is not a port
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const UnreachableWorkerCase& c, std::ostream* out) { *out << c.name; }

class RelayToUnreachablePhone : public testing::TestWithParam<UnreachableWorkerCase> {};

// Each connection adb makes to a relay whose phone can't be reached tells the hook that relay's
// address and when that connection's dial began, and a relay whose phone answers tells it nothing.
// Standard output gets a line per connection; talvero.log keeps one a minute per relay and kind.
TEST_P(RelayToUnreachablePhone, TellsTheHookEachTimeAndTheLogOnceAMinute) {
    constexpr int kDials = 3;
    // Kept open for the whole test so that no other socket can take the port and answer on it.
    const Socket refusing = refusing_loopback_socket();
    RelayPlan unreachable = relay_plan("A-B-C", "127.0.0.1", local_port(refusing));
    if (!GetParam().has_port) unreachable.phone.port = std::nullopt;
    LoopbackServer phone(echo);

    DiagnosticRecorder sink_kept_for_the_next_test;
    auto files = std::make_shared<test_fixtures::MemoryLogFiles>(std::set<std::string>{"logs"});
    std::mutex standard_output_mutex;
    std::string standard_output;
    // Sends the log to memory and the standard output to a string, so that the two can be counted
    // separately: one gets every line, the other a thinned-out set.
    keep_diagnostic_log(
        {"logs"}, files, [] { return LocalTime{}; },
        [&](std::string_view bytes) {
            // Connection threads write here while the test's own thread reads the string later, so
            // both sides take the mutex.
            std::lock_guard<std::mutex> lock(standard_output_mutex);
            standard_output.append(bytes);
        });
    WorkerRun run;
    const auto rows = run.open({unreachable, plan_to("D-E-F", phone)}, "token-U");
    ASSERT_EQ(rows.size(), 2u);
    const std::string bad_relay = rows[0].relay_address;

    std::vector<bool> closed;
    using SteadyClock = std::chrono::steady_clock;
    // Each span starts before the connect and ends after the close is seen. The connections are
    // made one after another, so the spans follow each other in time and the sorted dial times can
    // be matched to them by index.
    std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> connected_to_closed;
    for (int i = 0; i < kDials; ++i) {
        const auto connecting = SteadyClock::now();
        Socket adb = connect_to(bad_relay);
        closed.push_back(closed_within(adb));
        connected_to_closed.emplace_back(connecting, SteadyClock::now());
    }
    Socket good = connect_to(rows[1].relay_address);
    const bool good_echoes = echoes(good, "ping");
    // The client may see its connection closed before the hook has been told, so the reports are
    // waited for rather than read at once.
    const bool all_told =
        test_fixtures::wait_until([&] { return run.unreachable().size() >= kDials; });

    EXPECT_EQ(closed, std::vector<bool>(kDials, true));
    EXPECT_TRUE(good_echoes);
    ASSERT_TRUE(all_told);
    EXPECT_EQ(run.unreachable(), std::vector<std::string>(kDials, bad_relay));
    // A connection's thread may tell the hook after the next connection's has: the times, not
    // the order of the reports, match the connections, one in each connection's span.
    auto dials_began = run.unreachable_dials_began();
    std::sort(dials_began.begin(), dials_began.end());
    ASSERT_EQ(dials_began.size(), std::size_t{kDials});
    for (int i = 0; i < kDials; ++i) {
        EXPECT_LE(connected_to_closed[i].first, dials_began[i]) << "connection " << i;
        EXPECT_LE(dials_began[i], connected_to_closed[i].second) << "connection " << i;
    }
    // A log file that was never written reads as empty text, which then fails the counts below
    // instead of throwing.
    const std::string kept =
        files->content((std::filesystem::u8path("logs") / kLogFileName).u8string()).value_or("");
    std::lock_guard<std::mutex> lock(standard_output_mutex);
    // Three dials to the unreachable phone and one to the good one make four connection lines
    // here. The log keeps one per relay, so two, and the three errors, all from one relay, shrink
    // to one.
    EXPECT_EQ(count_of(standard_output, "New connection from"), kDials + 1u) << standard_output;
    EXPECT_EQ(count_of(standard_output, "Error handling client: "), std::size_t{kDials});
    EXPECT_EQ(count_of(kept, "New connection from"), 2u) << "one for each relay: " << kept;
    EXPECT_EQ(count_of(kept, "Error handling client: "), 1u) << kept;
}

INSTANTIATE_TEST_SUITE_P(Phones, RelayToUnreachablePhone,
                         testing::Values(UnreachableWorkerCase{"Refused", true},
                                         UnreachableWorkerCase{"NoPort", false}),
                         test_fixtures::NameOfCase());

// What a pair is doing when its relay's door closes.
enum class PairActivity { Idle, PhoneSending, AdbSending };

struct DoorCase {
    const char* name;
    PairActivity activity;
};

void PrintTo(const DoorCase& c, std::ostream* out) { *out << c.name; }

// Longer than any test waits: the end of a pair's activity is the relay's doing.
constexpr std::chrono::seconds kLongestActivity{120};

// Sends blocks until a send fails (or kLongestActivity has passed).
void send_until_failure(Socket& connection) {
    const std::string block(65536, 's');
    const auto deadline = std::chrono::steady_clock::now() + kLongestActivity;
    while (std::chrono::steady_clock::now() < deadline) {
        if (connection.send_all(block.data(), block.size())) return;
    }
}

// A phone that answers adb's "up", then does its part of `activity` until its connection ends,
// and counts the end in `ended`.
LoopbackServer::Serve phone_doing(PairActivity activity, std::atomic<int>& ended) {
    return [activity, &ended](Socket& connection) {
        if (receive_exactly(connection, 2) == std::optional<std::string>("up") &&
            connection.send_all("up", 2) == std::nullopt) {
            switch (activity) {
                case PairActivity::Idle:
                    echo(connection);
                    break;
                case PairActivity::PhoneSending:
                    send_until_failure(connection);
                    break;
                case PairActivity::AdbSending:
                    // As in the other two, the end is counted however it came.
                    static_cast<void>(closed_within(connection, kLongestActivity));
                    break;
            }
        }
        ++ended;
    };
}

class RelayWorkerDoor : public testing::TestWithParam<DoorCase> {};

// A relay whose door closes ends the pairs it carries, whatever they are doing (both sides see
// the end), and closes each new connection at once, before any dial, with a line; the open relay
// beside it goes on carrying bytes.
TEST_P(RelayWorkerDoor, ClosingEndsTheRelaysPairsAndClosesItsNewConnectionsAtOnce) {
    const PairActivity activity = GetParam().activity;
    std::atomic<int> phone_ends{0};
    LoopbackServer detached_phone(phone_doing(activity, phone_ends));
    LoopbackServer neighbour_phone(echo);
    DiagnosticRecorder output;
    RelayDoors doors;
    WorkerOptions options;
    options.doors = &doors;
    WorkerRun run(options);
    const auto rows =
        run.open({plan_to("A-B-C", detached_phone), plan_to("D-E-F", neighbour_phone)}, "token-G");
    ASSERT_EQ(rows.size(), 2u);
    const std::string detached = rows[0].relay_address;
    std::vector<Socket> carried;
    for (int i = 0; i < 2; ++i) {
        carried.push_back(connect_to(detached));
        ASSERT_TRUE(echoes(carried.back(), "up")) << i;
    }
    Socket beside = connect_to(rows[1].relay_address);
    ASSERT_TRUE(echoes(beside, "before"));
    std::vector<std::thread> adb_senders;
    if (activity == PairActivity::AdbSending) {
        for (Socket& adb : carried) {
            adb_senders.emplace_back([&adb] { send_until_failure(adb); });
        }
    }

    doors.close(detached);
    std::vector<bool> adb_saw_end;
    for (Socket& adb : carried) adb_saw_end.push_back(closed_within(adb));
    const bool phones_saw_end = test_fixtures::wait_until([&] { return phone_ends.load() == 2; });
    Socket refused = connect_to(detached);
    const std::uint16_t refused_port = local_port(refused);
    const bool refused_closed = closed_within(refused);
    const bool line = output.wait_for("Relay " + detached +
                                      " is detached: closed a connection from ('127.0.0.1', " +
                                      std::to_string(refused_port) + ")\n");
    const bool beside_echoes = echoes(beside, "after");
    for (Socket& adb : carried) adb.shutdown_both();  // lets a sender that still sends stop
    for (auto& sender : adb_senders) sender.join();

    EXPECT_EQ(adb_saw_end, std::vector<bool>(2, true));
    EXPECT_TRUE(phones_saw_end) << phone_ends.load() << " of 2";
    EXPECT_TRUE(refused_closed);
    EXPECT_TRUE(line) << output.text();
    EXPECT_EQ(detached_phone.accepted(), 2) << "the closed connection never reached the phone";
    EXPECT_TRUE(beside_echoes);
    EXPECT_EQ(neighbour_phone.accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RelayWorkerDoor,
                         testing::Values(DoorCase{"Idle", PairActivity::Idle},
                                         DoorCase{"PhoneSending", PairActivity::PhoneSending},
                                         DoorCase{"AdbSending", PairActivity::AdbSending}),
                         test_fixtures::NameOfCase());

// adb re-dials a detached relay four times a second: every connection is closed, with one line
// for the burst; once the door opens again, the next connection reaches the phone.
TEST(RelayWorker, ADoorOpenedAgainLetsTheNextConnectionThrough) {
    LoopbackServer phone(greet_then_echo("phone"));
    DiagnosticRecorder capture;
    RelayDoors doors;
    WorkerOptions options;
    options.doors = &doors;
    WorkerRun run(options);
    const auto rows = run.open({plan_to("A-B-C", phone)}, "token-O");
    ASSERT_EQ(rows.size(), 1u);
    const std::string relay = rows[0].relay_address;

    doors.close(relay);
    std::vector<bool> closed;
    for (int i = 0; i < 5; ++i) {
        Socket refused = connect_to(relay);
        closed.push_back(closed_within(refused));
    }
    doors.open(relay);
    Socket let_in = connect_to(relay);
    const auto greeting = receive_exactly(let_in, 5);
    const std::string output = capture.take();

    EXPECT_EQ(closed, std::vector<bool>(5, true));
    EXPECT_EQ(greeting, std::optional<std::string>("phone"));
    EXPECT_TRUE(echoes(let_in, "again"));
    EXPECT_EQ(phone.accepted(), 1);
    const std::string line = "Relay " + relay + " is detached: closed a connection from";
    EXPECT_EQ(count_of(output, line), 1u) << "one line for the burst: " << output;
}

// Calls start_proxy directly, because WorkerRun's callback always supplies an address. The call
// runs on the test's own thread, so it must also return by itself for the test to end.
TEST(RelayWorker, OwnAddressNotFoundOpensNothing) {
    DeviceRegistry registry;
    RecordingRows rows;
    int connects = 0;
    const RelayWorkerDeps context{
        [] { return std::optional<std::string>(); }, registry, rows,
        [&connects](const std::string&, const std::string&) { ++connects; }};
    start_proxy({relay_plan("A-B-C", "127.0.0.1", 5)}, "t", context);
    EXPECT_TRUE(rows.rows().empty());
    EXPECT_FALSE(registry.has_token("t"));
    EXPECT_EQ(connects, 0);
}

}  // namespace
