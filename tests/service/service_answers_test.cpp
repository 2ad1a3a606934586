#include "service/service_answers.h"

#include <gtest/gtest.h>

#include <optional>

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

struct RentalCase {
    const char* body;
    RentalOutcome outcome;
};

TEST(ServiceAnswers, RentalResultFollowsData) {
    const RentalCase cases[] = {
        {R"({"data": []})", RentalOutcome::No_re},
        {R"({"status": "ok", "data": []})", RentalOutcome::No_re},
        {R"({"data": null})", RentalOutcome::RentalList},
        {R"({"data": false})", RentalOutcome::RentalList},
        {R"({"data": 0})", RentalOutcome::RentalList},
        {R"({"data": ""})", RentalOutcome::RentalList},
        {R"({"data": {}})", RentalOutcome::RentalList},
        {R"({"data": [[1, "a", "b", "c", "1.2.3.4:5555", "x", "y"]]})", RentalOutcome::RentalList},
        {R"({"status": "error"})", RentalOutcome::Sai_Token},
        {R"({})", RentalOutcome::Sai_Token},
        {R"([{"data": []}])", RentalOutcome::Sai_Token},
        {R"("data")", RentalOutcome::Sai_Token},
        {"null", RentalOutcome::Sai_Token},
    };
    for (const RentalCase& c : cases) {
        SCOPED_TRACE(c.body);
        const RentalResult result = rental_result_of(json::parse(c.body));
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome == RentalOutcome::RentalList) {
            EXPECT_EQ(result.answer, json::parse(c.body));
        }
    }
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
