#include "service/service_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/rental_entries.h"

namespace {

using nlohmann::json;

TEST(ServiceAnswers, ParsesJsonBodiesOnly) {
    EXPECT_EQ(parse_answer_body(R"({"data": []})"), json::parse(R"({"data": []})"));
    EXPECT_EQ(parse_answer_body(" [1] \r\n"), json::parse("[1]"));
    EXPECT_EQ(parse_answer_body("\xEF\xBB\xBF{}"), json::object())
        << "a byte-order mark is allowed";
    EXPECT_EQ(parse_answer_body(""), std::nullopt);
    EXPECT_EQ(parse_answer_body("<html><body>500</body></html>"), std::nullopt);
    EXPECT_EQ(parse_answer_body(R"({"data": [})"), std::nullopt);
    EXPECT_EQ(parse_answer_body("{\"data\": \"\xFF\"}"), std::nullopt) << "invalid UTF-8";
}

// {"data": [[...]]} with `levels` arrays and objects in all.
std::string nested(std::size_t levels) {
    return "{\"data\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(ServiceAnswers, RefusesAnswersNestedDeeperThanTheLimit) {
    EXPECT_TRUE(parse_answer_body(nested(kMaxAnswerNesting)).has_value());
    EXPECT_EQ(parse_answer_body(nested(kMaxAnswerNesting + 1)), std::nullopt);
    EXPECT_EQ(parse_answer_body(nested(200000)), std::nullopt);
    // Objects count as well as arrays, wherever they are.
    std::string objects;
    for (int i = 0; i < kMaxAnswerNesting; ++i) objects += "{\"a\": ";
    objects += "[0]" + std::string(kMaxAnswerNesting, '}');
    EXPECT_EQ(parse_answer_body(R"({"ok": 1, "data": [)" + objects + "]}"), std::nullopt);
}

TEST(ServiceAnswers, KeepsLargeIntegersExact) {
    const auto answer = parse_answer_body(R"({"data": [[0, 9007199254740993, "x"]]})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(days_left_of(*answer), json(9007199254740993LL));
}

// The statuses that stand for no answer, and their neighbours that don't.
TEST(ServiceAnswers, NoAnswerStatusesAreTimeOutsThrottlingAndServerErrors) {
    for (const long status : {408L, 425L, 429L, 500L, 502L, 503L, 504L, 599L}) {
        EXPECT_TRUE(is_no_answer_status(status)) << status;
    }
    for (const long status :
         {0L, 200L, 302L, 403L, 404L, 407L, 409L, 424L, 426L, 428L, 430L, 499L, 600L}) {
        EXPECT_FALSE(is_no_answer_status(status)) << status;
    }
}

struct RentalCase {
    const char* body;
    RentalOutcome outcome;
    std::size_t entries;
};

TEST(ServiceAnswers, RentalResultFollowsData) {
    const RentalCase cases[] = {
        {R"({"data": []})", RentalOutcome::No_re, 0},
        {R"({"status": "ok", "data": []})", RentalOutcome::No_re, 0},
        {R"({"data": null})", RentalOutcome::RentalList, 0},
        {R"({"data": false})", RentalOutcome::RentalList, 0},
        {R"({"data": 0})", RentalOutcome::RentalList, 0},
        {R"({"data": ""})", RentalOutcome::RentalList, 0},
        {R"({"data": {}})", RentalOutcome::RentalList, 0},
        {R"({"data": [[1, "a", "b", "c", "1.2.3.4:5555", "x", "y"]]})", RentalOutcome::RentalList,
         1},
        {R"({"status": "error"})", RentalOutcome::Sai_Token, 0},
        {R"({})", RentalOutcome::Sai_Token, 0},
        {R"([{"data": []}])", RentalOutcome::Sai_Token, 0},
        {R"("data")", RentalOutcome::Sai_Token, 0},
        {"null", RentalOutcome::Sai_Token, 0},
    };
    for (const RentalCase& c : cases) {
        SCOPED_TRACE(c.body);
        const RentalResult result = rental_result_of(json::parse(c.body));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.entries.size(), c.entries);
    }
}

// Each record is read once, here, in the order of "data": a record that can't be used keeps its
// place, so that the relay worker's line names it by its number.
TEST(ServiceAnswers, RentalListEntriesAreTheRecordsInOrder) {
    const RentalResult result = rental_result_of(json::parse(R"({"data": [
        [1, "T1", "Samsung", "A52", "10.0.0.1:5555", "2030-01-01", "ok"],
        [2, "T2", "Xiaomi", "Mi9", "10.0.0.2:55:55", "2030-01-01", "ok"],
        [3, "T3", "Oppo", "F9", "10.0.0.3:70000", 30, 1]]})"));
    EXPECT_EQ(result.outcome, RentalOutcome::RentalList);
    EXPECT_EQ(test_fixtures::entry_texts(result.entries),
              (std::vector<std::string>{
                  "Samsung-A52-T1 | 10.0.0.1:5555 | 10.0.0.1, port 5555 | 2030-01-01 | ok",
                  "skipped: the phone address \"10.0.0.2:55:55\" does not have exactly one \":\"",
                  "Oppo-F9-T3 | 10.0.0.3:70000 | 10.0.0.3, no port | 30 | 1"}));
}

struct ValueCase {
    const char* body;
    std::optional<json> value;
};

TEST(ServiceAnswers, DaysLeftIsElementOneOfTheFirstRecord) {
    const ValueCase cases[] = {
        {R"({"data": [["t", 5, "active"]]})", json(5)},
        {R"({"data": [["t", "-3", "x"], ["u", 9, "y"]]})", json("-3")},
        {R"({"data": [["t", 1.5, null, "more"]]})", json(1.5)},
        {R"({"data": [["t", 5]]})", std::nullopt},
        {R"({"data": [["t"]]})", std::nullopt},
        {R"({"data": [[]]})", std::nullopt},
        {R"({"data": []})", std::nullopt},
        {R"({"data": [{"1": 5, "2": "x", "3": 0}]})", std::nullopt},
        {R"({"data": "t,5,active"})", std::nullopt},
        {R"({"data": null})", std::nullopt},
        {R"({"status": "error"})", std::nullopt},
        {R"([["t", 5, "active"]])", std::nullopt},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(days_left_of(json::parse(c.body)), c.value) << c.body;
    }
}

TEST(ServiceAnswers, NoticeIsContentOfTheFirstElement) {
    const ValueCase cases[] = {
        {R"({"data": [{"content": "Bảo trì lúc 22h"}]})", json("Bảo trì lúc 22h")},
        {R"({"data": [{"id": 1, "content": 42}, {"content": "b"}]})", json(42)},
        {R"({"data": [{"content": null}]})", json(nullptr)},
        {R"({"data": [{"content": ""}]})", json("")},
        {R"({"data": [{"text": "a"}]})", std::nullopt},
        {R"({"data": [["content", "a"]]})", std::nullopt},
        {R"({"data": []})", std::nullopt},
        {R"({"data": {"content": "a"}})", std::nullopt},
        {R"({"content": "a"})", std::nullopt},
        {R"("a")", std::nullopt},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(notice_of(json::parse(c.body)), c.value) << c.body;
    }
}

}  // namespace
