#include "service/json_text.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char* json;
    std::string text;
};

TEST(JsonText, TextUnchangedIntegersInDigitsOthersCompact) {
    const TextCase cases[] = {
        {R"("Xin chào")", "Xin chào"},
        {R"("")", ""},
        {R"("-5")", "-5"},
        {"2", "2"},
        {"-1", "-1"},
        {"0", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"100000000000", "100000000000"},
        {"2.5", "2.5"},
        {"1.9", "1.9"},
        {"true", "true"},
        {"null", "null"},
        {R"({ "a" : 1 })", R"({"a":1})"},
        {R"([1, "x"])", R"([1,"x"])"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(json_text(nlohmann::json::parse(c.json)), c.text) << c.json;
    }
}

}  // namespace
