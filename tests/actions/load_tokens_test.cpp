/*
 * Runs load_tokens against a fake client and checks the order of its work. Requests and worker
 * starts are written to one shared event list, so a case can show that each token's result is
 * handed over before the next token is requested. The diagnostic output and the threads that made
 * the requests are checked as well.
 */
#include "actions/load_tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_service_client.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/rental_entries.h"

namespace {

using Tokens = std::optional<std::vector<std::string>>;

// Answers "list" with a rental list naming the token, "none" with No_re, anything else with
// Sai_Token; the request goes into `events`.
void answer_by_name(test_fixtures::FakeServiceClient& client, std::vector<std::string>& events) {
    client.rentals["list"] = {RentalResult{RentalOutcome::RentalList,
                                           {test_fixtures::relay_plan("list", "10.0.0.1", 1)}}};
    client.rentals["none"] = {RentalResult{RentalOutcome::No_re, {}}};
    // The callback keeps a reference to the list, so events must outlive the client's last
    // request.
    client.on_rental = [&events](const std::string& token) {
        events.push_back("request " + token);
    };
}

std::string outcome_name(RentalOutcome outcome) {
    switch (outcome) {
        case RentalOutcome::RentalList:
            return "RentalList";
        case RentalOutcome::No_re:
            return "No_re";
        case RentalOutcome::Sai_Token:
            return "Sai_Token";
    }
    return "?";
}

struct LoadCase {
    const char* name;
    // No value stands for a token file that can't be read; an empty vector is a file that was read
    // and holds no tokens.
    Tokens tokens;
    std::vector<std::string> expected_events;
    std::string expected_output;
};

// The first case shows that tokens are neither filtered nor merged: the empty one is still
// requested and its Sai_Token result still reaches a worker, and the repeated "list" is fetched
// twice. Four tokens therefore give eight events.
const LoadCase kLoadCases[] = {
    {"EachTokenInFileOrderIsFetchedThenHandedToItsWorker",
     Tokens{{"list", "", "none", "list"}},
     {"request list", "worker list RentalList [list]", "request ", "worker  Sai_Token []",
      "request none", "worker none No_re []", "request list", "worker list RentalList [list]"},
     ""},
    {"UnreadableTokenFileWritesOneLineAndDoesNothingElse",
     Tokens{},
     {},
     "Token file can't be read\n"},
    {"EmptyTokenFileDoesNothing", Tokens{std::vector<std::string>{}}, {}, ""},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LoadTokens : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTokens, FetchesOnTheCallingThreadAndStartsOneWorkerPerToken) {
    const LoadCase& c = GetParam();
    std::vector<std::string> events;
    test_fixtures::FakeServiceClient client;
    answer_by_name(client, events);
    test_fixtures::DiagnosticRecorder recorder;
    // The worker callback only records its arguments here, so no rental entry is acted on.
    load_tokens([&] { return c.tokens; }, client,
                [&](RentalResult result, const std::string& token) {
                    std::string names;
                    for (const RentalEntry& entry : result.entries) {
                        // std::get throws if an entry holds something other than a RelayPlan, so
                        // the fake's lists must contain relay plans only.
                        names += std::get<RelayPlan>(entry).device_name;
                    }
                    events.push_back("worker " + token + " " + outcome_name(result.outcome) + " [" +
                                     names + "]");
                });
    EXPECT_EQ(recorder.take(), c.expected_output);
    EXPECT_EQ(events, c.expected_events);
    // Cases without requests pass this loop untouched; their empty expected_events is what proves
    // that nothing was asked.
    for (const auto& id : client.request_threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadTokens, testing::ValuesIn(kLoadCases),
                         test_fixtures::NameOfCase());

}  // namespace
