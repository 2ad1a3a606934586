// What the buttons set in motion, without a window: the session with a fake service, a fake adb
// server for its requests, another for its keeper, and worker threads the test joins.
#include "actions/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "adb/device_commands.h"
#include "service/token_file.h"
#include "tests/fixtures/answering_adb_server.h"
#include "tests/fixtures/fake_adb_server.h"
#include "tests/fixtures/fake_service_client.h"
#include "tests/fixtures/joined_threads.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/recording_runner.h"
#include "tests/fixtures/rental_entries.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/wait_until.h"

namespace {

using Argv = std::vector<std::string>;
using test_fixtures::FakeAdbReply;

class RecordedRows : public DeviceRowSink {
  public:
    void append_device_row(const DeviceRow& row) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rows.push_back(row.name + " " + row.relay_address);
    }
    std::vector<std::string> rows() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rows;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_rows;
};

class SessionTest : public ::testing::Test {
  protected:
    ~SessionTest() override {
        relay_stop = true;
        threads.join_all();
    }

    Session& make(std::optional<std::uint16_t> keeper_port = std::nullopt) {
        session = std::make_unique<Session>(SessionDeps{
            service, commands, [] { return std::optional<std::vector<std::string>>({"t1"}); },
            "/nonexistent/bin/token.txt", [] { return std::optional<std::string>("127.0.0.1"); },
            [](std::chrono::seconds) { return false; },
            [this](const std::string& name, std::function<void()> work) { start(name, work); },
            &relay_stop, keeper_port});
        return *session;
    }

    // A session whose tokens are those of a real token file holding `tokens`.
    Session& make_with_token_file(const std::string& tokens) {
        write_token_file(tokens);
        session = std::make_unique<Session>(SessionDeps{
            service, commands, [this] { return GetToken(token_file()); }, token_file(),
            [] { return std::optional<std::string>("127.0.0.1"); },
            [](std::chrono::seconds) { return false; },
            [this](const std::string& name, std::function<void()> work) { start(name, work); },
            &relay_stop});
        return *session;
    }

    std::string token_file() const { return (folder.path() / "token.txt").string(); }

    void write_token_file(const std::string& tokens) {
        std::ofstream(token_file(), std::ios::binary | std::ios::trunc) << tokens;
    }

    // The "connect" threads wait to begin their queued work until open_connect_gate().
    void close_connect_gate() {
        std::lock_guard<std::mutex> lock(gate_mutex);
        gate_closed = true;
    }

    void open_connect_gate() {
        {
            std::lock_guard<std::mutex> lock(gate_mutex);
            gate_closed = false;
        }
        gate_opened.notify_all();
    }

    void start(const std::string& name, std::function<void()> work) {
        threads.start(name, [this, name, work = std::move(work)] {
            if (name == "connect") {
                std::unique_lock<std::mutex> lock(gate_mutex);
                ASSERT_TRUE(gate_opened.wait_for(lock, std::chrono::seconds(30),
                                                 [this] { return !gate_closed; }));
            }
            work();
        });
    }

    // The requests adb's server got of `kind` ("connect", "disconnect").
    Argv requests_of(const std::string& kind) const {
        return adb.requests_beginning("host:" + kind + ":");
    }

    test_fixtures::FakeServiceClient service;
    test_fixtures::RecordingRunner runner;
    test_fixtures::AnsweringAdbServer adb;  // the device commands' server
    DeviceCommands commands{
        runner, {"ADB/adb", "tvq-no-adb", "tvq-no-prog", "adb.log"}, adb.port()};
    std::atomic<bool> relay_stop{false};
    RecordedRows rows;
    test_fixtures::TemporaryFolder folder;
    std::mutex gate_mutex;
    std::condition_variable gate_opened;
    bool gate_closed = false;
    test_fixtures::JoinedThreads threads;
    std::unique_ptr<Session> session;
};

TEST_F(SessionTest, LoadsTokensDetachesARejectedOneAndReattachesOnRequest) {
    service.rentals["t1"] = {
        RentalResult{RentalOutcome::RentalList,
                     {test_fixtures::relay_plan("a-b-c", "127.0.0.1", 9, "2030-01-01", "1")}},
        RentalResult{RentalOutcome::Sai_Token, {}}};
    Session& s = make();

    s.load_tokens(rows);
    ASSERT_TRUE(test_fixtures::wait_until([&] { return requests_of("connect").size() == 1; }));
    const std::vector<std::string> relays = s.registry().addresses("t1");
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_EQ(rows.rows(), std::vector<std::string>{"a-b-c " + relays[0]});
    EXPECT_EQ(requests_of("connect"), Argv{"host:connect:" + relays[0]});

    // The token is rejected now: the watcher detaches its relay (and LOAD TOKEN's connect, when
    // its answer was still on its way, detaches it again).
    s.start_revocation_watcher();
    ASSERT_TRUE(test_fixtures::wait_until([&] { return !requests_of("disconnect").empty(); }));
    for (const std::string& request : requests_of("disconnect"))
        EXPECT_EQ(request, "host:disconnect:" + relays[0]);

    s.reattach({relays[0]});
    ASSERT_TRUE(test_fixtures::wait_until([&] { return requests_of("connect").size() == 2; }));
    s.reattach({});  // no row selected: nothing
    relay_stop = true;
    threads.join_all();
    EXPECT_EQ(requests_of("connect").size(), 2u);
    EXPECT_TRUE(runner.calls().empty());  // no adb process
}

TEST_F(SessionTest, TheFirstRelayStartsTheKeeperAndClosingStopsItFirst) {
    service.rentals["t1"] = {RentalResult{RentalOutcome::RentalList,
                                          {test_fixtures::relay_plan("a-b-c", "127.0.0.1", 9)}}};
    // An adb server that lists nothing and takes every connect: the keeper keeps asking.
    test_fixtures::FakeAdbServer keeper_adb([](const std::string& request) {
        if (request == "host:version") return FakeAdbReply{test_fixtures::adb_okay_with("0029")};
        if (request == "host:track-devices")
            return FakeAdbReply{"OKAY" + test_fixtures::adb_length_prefixed(""), 0, true, true};
        return FakeAdbReply{test_fixtures::adb_okay_with("done")};
    });
    Session& s = make(keeper_adb.port());
    s.load_tokens(rows);
    ASSERT_TRUE(test_fixtures::wait_until([&] {
        const auto requests = keeper_adb.requests();
        return std::count(requests.begin(), requests.end(), "host:track-devices") == 1;
    }));
    const auto names = threads.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "attachment keeper"), 1);

    s.close();  // the image names are no real program's: this process goes on
    const auto asked = keeper_adb.requests().size();
    relay_stop = true;
    threads.join_all();  // the keeper's thread among them: it ended
    EXPECT_EQ(keeper_adb.requests().size(), asked);
}

// What may change while LOAD TOKEN's connect of a press's relay waits its turn on the connect
// threads, or while adb connects it: each makes the relay unwanted.
enum class Change {
    Revoked,         // the revocation watcher detached its token's relays
    LetGo,           // a later press opened a relay for its phone
    TokenOutOfFile,  // its token was taken out of the token file
    RefusedLater,    // a later press was answered with a refusal
};

struct QueuedConnectCase {
    const char* name;
    Change change;
    bool while_connecting;  // the change comes during the connect, not before it
    int connects;           // of the first press's relay
    int disconnects;        // of it: the watcher's and the session's own
};

class QueuedConnect : public SessionTest, public testing::WithParamInterface<QueuedConnectCase> {};

TEST_P(QueuedConnect, AttachesNoRelayThatIsNoLongerWanted) {
    const QueuedConnectCase& c = GetParam();
    const RentalResult list{RentalOutcome::RentalList,
                            {test_fixtures::relay_plan("a-b-c", "127.0.0.1", 9)}};
    service.rentals["t1"] = {
        list, c.change == Change::LetGo ? list : RentalResult{RentalOutcome::Sai_Token, {}, true}};
    Session& s = make_with_token_file("t1\n");
    if (c.while_connecting) {
        adb.hold("host:connect:");  // adb's answer waits
    } else {
        close_connect_gate();
    }
    s.load_tokens(rows);
    ASSERT_TRUE(test_fixtures::wait_until([&] {
        return s.registry().addresses("t1").size() == 1 && (!c.while_connecting || adb.held() == 1);
    }));
    const std::string first = s.registry().addresses("t1")[0];

    switch (c.change) {
        case Change::Revoked:
            s.start_revocation_watcher();
            ASSERT_TRUE(
                test_fixtures::wait_until([&] { return requests_of("disconnect").size() == 1; }));
            break;
        case Change::LetGo:
            s.load_tokens(rows);
            ASSERT_TRUE(test_fixtures::wait_until(
                [&] { return s.registry().addresses("t1").size() == 2; }));
            break;
        case Change::TokenOutOfFile:
            write_token_file("t2\n");
            break;
        case Change::RefusedLater:
            s.load_tokens(rows);
            break;
    }
    open_connect_gate();
    adb.release();
    relay_stop = true;
    threads.join_all();

    const auto count = [&](const std::string& kind) {
        const Argv requests = requests_of(kind);
        return std::count(requests.begin(), requests.end(), "host:" + kind + ":" + first);
    };
    EXPECT_EQ(count("connect"), c.connects);
    EXPECT_EQ(count("disconnect"), c.disconnects);
    if (c.change == Change::LetGo) {
        // The later press's relay is attached all the same.
        EXPECT_EQ(requests_of("connect").size(), static_cast<std::size_t>(c.connects + 1));
    }
}

const QueuedConnectCase kQueuedConnectCases[] = {
    {"RevokedWhileQueued", Change::Revoked, false, 0, 1},
    {"LetGoWhileQueued", Change::LetGo, false, 0, 0},
    {"TokenOutOfFileWhileQueued", Change::TokenOutOfFile, false, 0, 0},
    {"RefusedLaterWhileQueued", Change::RefusedLater, false, 0, 0},
    {"RevokedWhileConnecting", Change::Revoked, true, 1, 2},
    {"LetGoWhileConnecting", Change::LetGo, true, 1, 1},
    {"TokenOutOfFileWhileConnecting", Change::TokenOutOfFile, true, 1, 1},
    {"RefusedLaterWhileConnecting", Change::RefusedLater, true, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, QueuedConnect, testing::ValuesIn(kQueuedConnectCases),
                         test_fixtures::NameOfCase{});

}  // namespace
