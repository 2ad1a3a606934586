#include "actions/revocation_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "relay/device_registry.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_service_client.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/rental_entries.h"

namespace {

using namespace std::chrono_literals;
using Tokens = std::optional<std::vector<std::string>>;

// What the watcher did, in order: "read", "request T", "disconnect A", "wait 18000", "wait 60".
class EventLog {
  public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Returns a copy, so a caller can compare the events without holding the lock.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

  private:
    // Mutable so that the const events() can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A service stand-in that answers each token with its scripted outcomes in turn (the last one
// repeats) and logs each request; "throw" as an outcome makes the request throw, "no_answer"
// gives the Sai_Token of a request that got no answer.
void script(test_fixtures::FakeServiceClient& client, EventLog& log,
            const std::map<std::string, std::vector<std::string>>& outcomes) {
    for (const auto& [token, names] : outcomes) {
        for (const std::string& name : names) {
            test_fixtures::RentalAnswer answer;
            if (name == "throw") {
                answer = test_fixtures::ThrownFailure{"scripted failure"};
            } else if (name == "no_answer") {
                // The outcome is the same as for "Sai_Token" below; only the third member, false
                // here, tells them apart. The tables expect this one to be asked again and the
                // other to detach the token's relays.
                answer = RentalResult{RentalOutcome::Sai_Token, {}, false};
            } else if (name == "Sai_Token") {
                answer = RentalResult{RentalOutcome::Sai_Token, {}};
            } else if (name == "No_re") {
                answer = RentalResult{RentalOutcome::No_re, {}};
            } else {
                // Any other name ends up here, so a misspelt outcome in a table acts as a list
                // with one rental instead of failing.
                answer = RentalResult{RentalOutcome::RentalList,
                                      {test_fixtures::relay_plan("c-a-b", "10.0.0.1", 5555)}};
            }
            client.rentals[token].push_back(answer);
        }
    }
    // The hook keeps a reference to the log, so the log must outlive the client's last request. A
    // request scripted to throw is expected in the log as well.
    client.on_rental = [&log](const std::string& token) { log.add("request " + token); };
}

// One case of the watcher, built by name: the token file's successive reads (the last one
// repeats), the relays registered and each token's answers in turn (none unless the case says),
// the wait the sleeper ends the watcher on (the first unless the case says), then what the
// watcher did, in order.
struct WatcherCase : test_fixtures::NamedCase<WatcherCase> {
    using NamedCase::NamedCase;
    WatcherCase& file_reads(std::vector<Tokens> successive) {
        return set(&WatcherCase::reads, std::move(successive));
    }
    // (token, relay address) adds.
    WatcherCase& registered(std::vector<std::pair<std::string, std::string>> adds) {
        return set(&WatcherCase::registry, std::move(adds));
    }
    // Each token's answers, as script() names them.
    WatcherCase& answers(std::map<std::string, std::vector<std::string>> in_turn) {
        return set(&WatcherCase::outcomes, std::move(in_turn));
    }
    WatcherCase& stops_at_wait(int wait) { return set(&WatcherCase::waits_before_stop, wait); }
    WatcherCase& does(std::vector<std::string> events) {
        return set(&WatcherCase::expected, std::move(events));
    }

    std::vector<Tokens> reads;
    std::vector<std::pair<std::string, std::string>> registry;
    std::map<std::string, std::vector<std::string>> outcomes;
    int waits_before_stop = 1;  // the sleeper returns false on this wait
    std::vector<std::string> expected;
};

// The normal wait of five hours, in seconds, as the sleeper below logs it.
const std::string kWait = "wait 18000";

const WatcherCase kCases[] = {
    WatcherCase("LoadedTokenThatStartsFailingIsDetachedWithoutWaitBeforeNextToken")
        .file_reads({Tokens{{"A", "B"}}})
        .registered({{"A", "127.0.0.1:4001"}, {"B", "127.0.0.1:4100"}, {"A", "127.0.0.1:4002"}})
        .answers({{"A", {"RentalList", "Sai_Token"}}, {"B", {"RentalList"}}})
        .stops_at_wait(3)
        .does({"read", "request A", kWait, "request B", kWait,  //
               "read", "request A", "disconnect 127.0.0.1:4001", "disconnect 127.0.0.1:4002",
               "request B", kWait}),
    WatcherCase("NeverLoadedFailingTokenRunsNoCommandAndWaits")
        .file_reads({Tokens{{"X"}}})
        .registered({{"A", "127.0.0.1:4001"}})
        .answers({{"X", {"Sai_Token"}}})
        .stops_at_wait(2)
        .does({"read", "request X", kWait, "read", "request X", kWait}),
    WatcherCase("WorkingAndNothingRentedTokensAreEachFollowedByTheWait")
        .file_reads({Tokens{{"W", "N"}}})
        .registered({{"W", "127.0.0.1:4001"}, {"N", "127.0.0.1:4002"}})
        .answers({{"W", {"RentalList"}}, {"N", {"No_re"}}})
        .stops_at_wait(3)
        .does({"read", "request W", kWait, "request N", kWait, "read", "request W", kWait}),
    WatcherCase("MissingTokenFileIsReadAgainAfterTheWait")
        .file_reads({Tokens{}, Tokens{{"W"}}})
        .answers({{"W", {"RentalList"}}})
        .stops_at_wait(2)
        .does({"read", kWait, "read", "request W", kWait}),
    WatcherCase("EmptyTokenFileSendsNothingAndPauses")
        .file_reads({Tokens{std::vector<std::string>{}}})
        .registered({{"A", "127.0.0.1:4001"}})
        .stops_at_wait(2)
        .does({"read", kWait, "read", kWait}),
    WatcherCase("PassThatDetachesEveryTokenEndsWithThePause")
        .file_reads({Tokens{{"A", "B"}}})
        .registered({{"A", "127.0.0.1:4001"}, {"B", "127.0.0.1:4100"}})
        .answers({{"A", {"Sai_Token"}}, {"B", {"Sai_Token"}}})
        .stops_at_wait(1)
        .does({"read", "request A", "disconnect 127.0.0.1:4001", "request B",
               "disconnect 127.0.0.1:4100", kWait}),
    WatcherCase("FailingRequestEndsThePassWithTheWait")
        .file_reads({Tokens{{"T", "W"}}})
        .registered({{"T", "127.0.0.1:4001"}})
        .answers({{"T", {"throw", "Sai_Token"}}, {"W", {"RentalList"}}})
        .stops_at_wait(2)
        .does({"read", "request T", kWait, "read", "request T", "disconnect 127.0.0.1:4001",
               "request W", kWait}),
    WatcherCase("NoAnswerDetachesNothingAndAsksTheSameTokenAgainAfterAMinute")
        .file_reads({Tokens{{"A", "B"}}})
        .registered({{"A", "127.0.0.1:4001"}, {"B", "127.0.0.1:4100"}})
        .answers({{"A", {"no_answer", "RentalList"}}, {"B", {"RentalList"}}})
        .stops_at_wait(3)
        .does({"read", "request A", "wait 60", "request A", kWait, "request B", kWait}),
    // The waits for A add up to the normal wait (15300 s, then the 2700 s left), as an answered
    // token's wait does, then B is asked.
    WatcherCase("RepeatedNoAnswerDoublesTheWaitUntilTheNormalWaitIsSpentThenGoesOn")
        .file_reads({Tokens{{"A", "B"}}})
        .registered({{"A", "127.0.0.1:4001"}})
        .answers({{"A", {"no_answer"}}, {"B", {"RentalList"}}})
        .stops_at_wait(10)
        .does({"read",      "request A", "wait 60",   "request A", "wait 120",  "request A",
               "wait 240",  "request A", "wait 480",  "request A", "wait 960",  "request A",
               "wait 1920", "request A", "wait 3840", "request A", "wait 7680", "request A",
               "wait 2700", "request B", kWait}),
    WatcherCase("NoAnswerThenARejectionDetachesWithoutWaitBeforeNextToken")
        .file_reads({Tokens{{"A", "B"}}})
        .registered({{"A", "127.0.0.1:4001"}, {"A", "127.0.0.1:4002"}})
        .answers({{"A", {"no_answer", "no_answer", "Sai_Token"}}, {"B", {"RentalList"}}})
        .stops_at_wait(3)
        .does({"read", "request A", "wait 60", "request A", "wait 120", "request A",
               "disconnect 127.0.0.1:4001", "disconnect 127.0.0.1:4002", "request B", kWait}),
    WatcherCase("EachSpellOfNoAnswerStartsAgainAtAMinute")
        .file_reads({Tokens{{"A"}}})
        .registered({{"A", "127.0.0.1:4001"}})
        .answers({{"A", {"no_answer", "no_answer", "No_re", "no_answer", "RentalList"}}})
        .stops_at_wait(5)
        .does({"read", "request A", "wait 60", "request A", "wait 120", "request A", kWait,  //
               "read", "request A", "wait 60", "request A", kWait}),
    WatcherCase("NoAnswerForATokenWithoutRelaysIsAskedAgainToo")
        .file_reads({Tokens{{"X"}}})
        .answers({{"X", {"no_answer", "Sai_Token"}}})
        .stops_at_wait(2)
        .does({"read", "request X", "wait 60", "request X", kWait}),
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WatcherCase& c, std::ostream* out) { *out << c.name; }

class RevocationWatcher : public testing::TestWithParam<WatcherCase> {};

TEST_P(RevocationWatcher, FollowsTheTokenFileAndTheService) {
    const WatcherCase& c = GetParam();
    EventLog log;
    DeviceRegistry registry;
    // The order of these adds matters, because the expected disconnects of a token follow it.
    for (const auto& [token, address] : c.registry) registry.add(token, address);
    test_fixtures::FakeServiceClient client;
    script(client, log, c.outcomes);
    std::size_t reads = 0;
    const TokenSource read_tokens = [&] {
        log.add("read");
        // Repeats the last scripted read: with two reads, the third call takes index min(2, 1) =
        // 1. A case needs at least one read, since size() - 1 wraps around for an empty vector and
        // index 0 would not exist.
        const Tokens tokens = c.reads[std::min(reads, c.reads.size() - 1)];
        ++reads;
        return tokens;
    };
    int waits = 0;
    const Sleeper sleep = [&](std::chrono::seconds duration) {
        log.add("wait " + std::to_string(duration.count()));
        // Counts before comparing: with waits_before_stop at 3 the waits return true, true, false.
        // The stopping wait is therefore logged as well.
        return ++waits < c.waits_before_stop;
    };
    test_fixtures::DiagnosticRecorder recorder;
    RevocationMarks marks;
    // Runs on this thread and returns once the sleeper has said false, so the log is complete when
    // it is compared.
    CheckliveToken(
        read_tokens, client, registry, marks,
        [&](const std::string& a) { log.add("disconnect " + a); }, sleep);
    EXPECT_EQ(log.events(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RevocationWatcher, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

// Separates two failures: an exception from a request is reported and the watcher goes on to its
// pause, while one from the pause itself leaves CheckliveToken and reaches the caller.
TEST(RevocationWatcherDiagnostics, FailedPassWritesOneLineAndAFailingPauseEndsTheWatcher) {
    EventLog log;
    DeviceRegistry registry;
    test_fixtures::FakeServiceClient client;
    script(client, log, {{"T", {"throw"}}});
    test_fixtures::DiagnosticRecorder recorder;
    RevocationMarks marks;
    EXPECT_THROW(
        CheckliveToken(
            [] { return Tokens{{"T"}}; }, client, registry, marks, [](const std::string&) {},
            [](std::chrono::seconds) -> bool { throw std::runtime_error("sleep broke"); }),
        std::runtime_error);
    // The whole output is compared, so a second line, such as one for "sleep broke", would fail
    // the test.
    EXPECT_EQ(recorder.take(), "Revocation watcher pass failed: scripted failure\n");
}

TEST(RevocationWatcherRegistry, DisconnectsStartFromACopyTakenUnderTheLock) {
    EventLog log;
    DeviceRegistry registry;
    registry.add("A", "127.0.0.1:4001");
    registry.add("A", "127.0.0.1:4002");
    test_fixtures::FakeServiceClient client;
    script(client, log, {{"A", {"Sai_Token"}}});
    // Relays opened for the token while it is being detached: the registry must not be locked
    // meanwhile, and this pass detaches only what the copy held.
    RevocationMarks marks;
    // The sleeper refuses the first wait, which limits the run to one pass over the token.
    CheckliveToken([] { return Tokens{{"A"}}; }, client, registry, marks,
                   [&](const std::string& address) {
                       log.add("disconnect " + address);
                       // Adds to the registry from inside the disconnect callback. If the watcher
                       // held the registry's lock here, this call could not go through; if it
                       // walked the live list, the new address would be disconnected too.
                       registry.add("A", address + "-later");
                   },
                   [](std::chrono::seconds) { return false; });
    // There is no "read" entry because this token source does not log.
    EXPECT_EQ(log.events(), (std::vector<std::string>{"request A", "disconnect 127.0.0.1:4001",
                                                      "disconnect 127.0.0.1:4002"}));
    // Two relays from the start and two added meanwhile make four: detaching does not take
    // addresses out of the registry.
    EXPECT_EQ(registry.addresses("A").size(), 4u);
}

// One look at token "A" with some marks already set. Addresses in marked_before need not belong to
// "A", which shows whether foreign marks are left alone.
struct MarksCase {
    const char* name;
    std::vector<std::string> marked_before;
    std::vector<std::string> outcomes;  // for token "A", whose relays are a:1 and a:2
    std::set<std::string> marked_after;
};

void PrintTo(const MarksCase& c, std::ostream* out) { *out << c.name; }

class RevocationWatcherMarks : public testing::TestWithParam<MarksCase> {};

// What the attachment keeper is told to leave alone after one look at the token.
TEST_P(RevocationWatcherMarks, MarksWhatItDetachesAndClearsWhatIsListedAgain) {
    const MarksCase& c = GetParam();
    EventLog log;
    DeviceRegistry registry;
    registry.add("A", "a:1");
    registry.add("A", "a:2");
    RevocationMarks marks;
    // Stands for marks left by earlier passes or by other tokens.
    for (const std::string& address : c.marked_before) marks.mark(address);
    test_fixtures::FakeServiceClient client;
    script(client, log, {{"A", c.outcomes}});
    std::set<std::string> marked_at_disconnect;
    CheckliveToken([] { return Tokens{{"A"}}; }, client, registry, marks,
                   [&](const std::string& address) {
                       // Looks at the mark during the disconnect itself; the final set alone could
                       // not show whether the mark came before or after it.
                       if (marks.is_marked(address)) marked_at_disconnect.insert(address);
                   },
                   [](std::chrono::seconds) { return false; });
    EXPECT_EQ(marks.marked(), c.marked_after);
    // Each mark is set before its disconnect starts.
    if (c.outcomes.back() == "Sai_Token") {
        EXPECT_EQ(marked_at_disconnect, c.marked_after);
    }
}

// A listed token clears the marks of its own relays only: from a:1, a:2 and b:1, just b:1 stays,
// as it is not registered for "A". An answer without phones and a missing answer change nothing,
// so a:1 stays marked and a:2 unmarked.
const MarksCase kMarksCases[] = {
    {"RejectionMarksEveryRelay", {}, {"Sai_Token"}, {"a:1", "a:2"}},
    {"ListedAgainClearsTheMarks", {"a:1", "a:2", "b:1"}, {"RentalList"}, {"b:1"}},
    {"NoPhonesKeepsTheMarks", {"a:1"}, {"No_re"}, {"a:1"}},
    {"NoAnswerKeepsTheMarks", {"a:1"}, {"no_answer"}, {"a:1"}},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, RevocationWatcherMarks, testing::ValuesIn(kMarksCases),
                         test_fixtures::NameOfCase());

// Holds every rental request (as the service stand-in's hook) until `expected` requests are in
// flight at once (bounded), proving that the watchers run side by side.
class Rendezvous {
  public:
    explicit Rendezvous(int expected) : m_expected(expected) {}

    // Blocks the calling request until enough others have come. The wait releases the mutex, which
    // is what lets the next caller in to be counted.
    void arrive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        // Wakes the callers already waiting; the last to arrive finds the condition true and does
        // not sleep.
        m_changed.notify_all();
        // Every caller must see the others arrive while it waits: one after the other, the first
        // would wait in vain.
        const bool met = m_changed.wait_for(lock, 20s, [&] { return m_arrived >= m_expected; });
        // A timeout is remembered rather than thrown, so the request carries on, the threads can
        // be joined and the test fails at met().
        m_all_met = m_all_met && met;
    }

    // Whether `expected` requests came and each of them waited while all were in flight.
    bool met() {
        // The count must match exactly: a request too many fails the test just as a missing one
        // does.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrived == m_expected && m_all_met;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    int m_expected;
    bool m_all_met = true;
};

// Starts two watchers for the same token, holds both requests until they overlap, then checks that
// each one disconnects both relays by itself.
TEST(RevocationWatcherPresses, TwoWatchersRunSideBySideAndBothDetach) {
    DeviceRegistry registry;
    registry.add("A", "127.0.0.1:4001");
    registry.add("A", "127.0.0.1:4002");
    Rendezvous rendezvous(2);
    test_fixtures::FakeServiceClient client;  // Sai_Token for "A"
    client.on_rental = [&rendezvous](const std::string&) { rendezvous.arrive(); };
    // One log per watcher, because a shared one could not show which of them made a disconnect.
    EventLog first, second;
    const TokenSource read_tokens = [] { return Tokens{{"A"}}; };
    // Ends each watcher at its first wait, so each sends one request and the rendezvous counts
    // exactly two.
    const Sleeper stop = [](std::chrono::seconds) { return false; };
    RevocationMarks marks;
    // The thread works on references to this test's locals and to the given log, so it must be
    // joined before they go out of scope.
    auto press = [&](EventLog& log) {
        return std::thread([&] {
            CheckliveToken(
                read_tokens, client, registry, marks,
                [&](const std::string& address) { log.add("disconnect " + address); }, stop);
        });
    };
    std::thread one = press(first);
    std::thread two = press(second);
    one.join();
    two.join();
    EXPECT_TRUE(rendezvous.met());
    const std::vector<std::string> detached{"disconnect 127.0.0.1:4001",
                                            "disconnect 127.0.0.1:4002"};
    // Both lists are full: the watcher that detaches first does not take the relays away from the
    // other.
    EXPECT_EQ(first.events(), detached);
    EXPECT_EQ(second.events(), detached);
}

}  // namespace
