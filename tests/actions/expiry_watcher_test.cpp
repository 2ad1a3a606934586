/*
 * Runs the CheckSTT loop against fakes and checks the expiry lines it writes. On each pass the
 * loop reads the tokens from a source, asks the client for the days_left of each one, writes a
 * masked warning where one is due, then waits 1000 s through the sleeper. Two things end it here:
 * the sleeper, after the number of waits set in its constructor, or a token source that gives
 * nullopt. The client, lines and sleeper are local to each test, so nothing carries over from one
 * test to the next.
 */
#include "actions/expiry_watcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/token_file.h"
#include "tests/actions/service_fakes.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace service_fakes;

using Tokens = std::vector<std::string>;

// The list is captured by value, so the source outlives the argument and gives the same tokens on
// each call. It does not give nullopt, so a test using it relies on the sleeper to end the loop.
TokenSource fixed_tokens(Tokens tokens) {
    return [tokens] { return std::optional<Tokens>(tokens); };
}

struct DaysLeftCase {
    const char* days_left;  // JSON text of the value
    // nullopt means that the pass must leave the line untouched, which is not the same as writing
    // an empty one.
    std::optional<std::string> expiry_line;
};

// Token "ABCDEFGH1234" masks to "********1234".
const DaysLeftCase kDaysLeftCases[] = {
    {"2", "[********1234:SẮP HẾT HẠN, CÒN 2 NGÀY]"},
    {"0", "[********1234:SẮP HẾT HẠN, CÒN 0 NGÀY]"},
    {"1", "[********1234:SẮP HẾT HẠN, CÒN 1 NGÀY]"},
    {"3", std::nullopt},
    {"-1", "[********1234:ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]"},
    {R"("-5")", "[********1234:ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]"},
    {R"("abc-")", "[********1234:ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]"},
    {"-0.5", "[********1234:ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]"},
    {R"("7")", std::nullopt},
    {R"("2")", "[********1234:SẮP HẾT HẠN, CÒN 2 NGÀY]"},
    {R"("002")", "[********1234:SẮP HẾT HẠN, CÒN 002 NGÀY]"},
    {R"("000000000000000000000000000009")", std::nullopt},
    {R"("abc")", std::nullopt},
    {R"("")", std::nullopt},
    {R"(" 2")", std::nullopt},
    {R"("2.0")", std::nullopt},
    {"1.9", "[********1234:SẮP HẾT HẠN, CÒN 1.9 NGÀY]"},
    {"2.5", "[********1234:SẮP HẾT HẠN, CÒN 2.5 NGÀY]"},
    {"3.0", std::nullopt},
    {"1e300", std::nullopt},
    {"18446744073709551615", std::nullopt},
    {"true", std::nullopt},
    {"null", std::nullopt},
    {"[1]", std::nullopt},
};

// Numbers warn below 3, so 2.5 warns and 3.0 does not, and a negative one, even -0.5, reads as
// expired. Text warns when it is digits only and below 3, and is shown as written ("002" stays
// 002). Text with a minus sign in it counts as expired, even "abc-". Other JSON types give no
// line.
TEST(ExpiryWatcher, WarnsByTheDaysLeft) {
    for (const DaysLeftCase& c : kDaysLeftCases) {
        SCOPED_TRACE(c.days_left);
        FakeServiceClient client;
        client.days["ABCDEFGH1234"] = json::parse(c.days_left);
        RecordingStatusLines lines;
        // A count of 0 still lets one wait be recorded and then ends the loop, so this is a single
        // pass.
        RecordingSleeper sleeper(0);

        CheckSTT(fixed_tokens({"ABCDEFGH1234"}), client, lines, sleeper.sleeper());

        std::vector<LineChange> expected;
        if (c.expiry_line) expected.push_back({LineChange::Expiry, *c.expiry_line});
        EXPECT_EQ(lines.changes, expected);
        EXPECT_EQ(sleeper.waits, std::vector<std::chrono::seconds>{1000s});
    }
}

TEST(ExpiryWatcher, LastWarningOfAPassWinsAndFailuresAreSkipped) {
    FakeServiceClient client;
    client.days = {{"tok-expired", json(-1)},
                   {"failing", std::nullopt},
                   {"plenty", json(30)},
                   {"Đức1", json("1")}};
    RecordingStatusLines lines;
    RecordingSleeper sleeper(0);

    CheckSTT(fixed_tokens({"tok-expired", "failing", "plenty", "", "Đức1"}), client, lines,
             sleeper.sleeper());

    // The failing token does not stop the pass, and the empty token is asked about like the
    // others. Neither adds a line.
    EXPECT_EQ(client.tokens_of("days_left"),
              (Tokens{"tok-expired", "failing", "plenty", "", "Đức1"}));
    // Both warnings are written in token order, so the later one is what stays on show. Masking
    // counts characters and not bytes: "tok-expired" has 11, so 7 are starred and "ired" stays,
    // while "Đức1" has 4 characters in 7 bytes and is starred whole.
    const std::vector<LineChange> expected = {
        {LineChange::Expiry, "[*******ired:ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]"},
        {LineChange::Expiry, "[****:SẮP HẾT HẠN, CÒN 1 NGÀY]"},
    };
    EXPECT_EQ(lines.changes, expected);
}

TEST(ExpiryWatcher, NeverClearsTheLineAndReadsTheTokensEachPass) {
    FakeServiceClient client;
    client.days = {{"first-token", json(0)}, {"second-token", json(90)}};
    int reads = 0;
    // The counter is captured by reference so that the test can see how often the loop asked. The
    // list changes after the first read, which a loop holding on to its first list would miss.
    const TokenSource tokens = [&reads]() -> std::optional<Tokens> {
        ++reads;
        if (reads == 1) return Tokens{"first-token"};
        return Tokens{"second-token"};  // renewed: the first token is gone
    };
    RecordingStatusLines lines;
    RecordingSleeper sleeper(2);

    CheckSTT(tokens, client, lines, sleeper.sleeper());

    EXPECT_EQ(reads, 3);
    // The second and third passes see 90 days left and write nothing, so the old warning is still
    // the one recorded change. Nothing is written to clear it.
    EXPECT_EQ(
        lines.changes,
        (std::vector<LineChange>{{LineChange::Expiry, "[*******oken:SẮP HẾT HẠN, CÒN 0 NGÀY]"}}));
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::seconds>{1000s, 1000s, 1000s}));
}

TEST(ExpiryWatcher, EndsWhenTheTokensCannotBeRead) {
    FakeServiceClient client;
    client.days = {{"abcdef", json(1)}};
    int reads = 0;
    const TokenSource tokens = [&reads]() -> std::optional<Tokens> {
        ++reads;
        if (reads == 1) return Tokens{"abcdef"};
        return std::nullopt;
    };
    RecordingStatusLines lines;
    // One hundred waits are allowed, so the loop must end because of the nullopt and not because
    // the sleeper ran out.
    RecordingSleeper sleeper(100);

    CheckSTT(tokens, client, lines, sleeper.sleeper());

    // The second read fails before any request or wait of that pass, so the only wait recorded is
    // the one after the first pass.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(sleeper.waits, std::vector<std::chrono::seconds>{1000s});
    EXPECT_EQ(lines.changes,
              (std::vector<LineChange>{{LineChange::Expiry, "[**cdef:SẮP HẾT HẠN, CÒN 1 NGÀY]"}}));
}

// An unreadable token file ends the watcher at once: no request, no line, no wait. (The notice
// watcher runs on a thread of its own and is not touched by it.)
TEST(ExpiryWatcher, MissingTokenFileEndsIt) {
    // The folder is new and no token file is written into it, so GetToken has nothing to read at
    // this path.
    test_fixtures::TemporaryFolder program_dir;
    const std::string token_file = token_file_path(program_dir.path().string());
    FakeServiceClient expiry_client;
    RecordingStatusLines expiry_lines;
    RecordingSleeper expiry_sleeper(100);

    test_fixtures::DiagnosticRecorder recorder;
    CheckSTT([&] { return GetToken(token_file); }, expiry_client, expiry_lines,
             expiry_sleeper.sleeper());

    EXPECT_TRUE(expiry_sleeper.waits.empty());
    EXPECT_TRUE(expiry_client.tokens_of("days_left").empty());
    EXPECT_TRUE(expiry_lines.changes.empty());
}

}  // namespace
