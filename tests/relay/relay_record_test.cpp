/*
 * Checks that read_rental_record turns a JSON array into a RelayPlan, or into a text saying why it
 * cannot. Two parameterised suites share this work: one compares the plan field by field, the
 * other compares the reason word for word. Many cases start from one good record and replace a
 * single field, so a failure points at the field that was changed.
 */
#include "relay/relay_record.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using nlohmann::json;

// Fields 1 to 3 are the name parts, 4 the phone address, 5 the expiry and 6 the status. The index
// should stay within 0 to 6: a larger one makes the JSON library lengthen the array, padding it
// with nulls.
json record_with(std::size_t index, const json& value) {
    json record = json::array({0, "A", "B", "C", "10.0.0.1:5555", "2030-01-01", "ok"});
    record[index] = value;
    return record;
}

struct GoodCase {
    // Becomes the end of the test's name, so it must be unique in its suite and hold only letters,
    // digits and underscores.
    const char* name;
    json record;
    RelayPlan expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodCase.
void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.name << ": " << c.record.dump(); }

class ReadGoodRecord : public testing::TestWithParam<GoodCase> {};

TEST_P(ReadGoodRecord, GivesNamePhoneAndTexts) {
    auto read = read_rental_record(GetParam().record);
    // Stops the test on a refused record and shows the reason; going on would make the next
    // std::get throw.
    ASSERT_TRUE(std::holds_alternative<RelayPlan>(read)) << std::get<std::string>(read);
    const auto& plan = std::get<RelayPlan>(read);
    const auto& expected = GetParam().expected;
    EXPECT_EQ(plan.device_name, expected.device_name);
    EXPECT_EQ(plan.phone.host, expected.phone.host);
    EXPECT_EQ(plan.phone.port, expected.phone.port);
    EXPECT_EQ(plan.expiry, expected.expiry);
    EXPECT_EQ(plan.status, expected.status);
}

// The name joins fields 2, 3 and 1 with dashes, so "Tok1", "Samsung", "A52" gives
// "Samsung-A52-Tok1". The port is normalised but not limited: "+0080" becomes "80", while "-7" and
// "70000" stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadGoodRecord,
    testing::Values(
        GoodCase{"Plain",
                 json::array({0, "Tok1", "Samsung", "A52", "phone.example:5555", "2030-01-01",
                              "Đang thuê"}),
                 {"Samsung-A52-Tok1", {"phone.example", "5555"}, "2030-01-01", "Đang thuê"}},
        GoodCase{"BlanksAroundPortAndMoreThanSevenFields",
                 json::array({nullptr, "c", "a", "b", "10.1.2.3: 40001 \t", 12, 1, "extra"}),
                 {"a-b-c", {"10.1.2.3", "40001"}, "12", "1"}},
        GoodCase{"PortIsNotRangeChecked",
                 record_with(4, "h:70000"),
                 {"B-C-A", {"h", "70000"}, "2030-01-01", "ok"}},
        GoodCase{"PortWithSignAndLeadingZeros",
                 record_with(4, "h:+0080"),
                 {"B-C-A", {"h", "80"}, "2030-01-01", "ok"}},
        GoodCase{
            "NegativePort", record_with(4, "h:-7"), {"B-C-A", {"h", "-7"}, "2030-01-01", "ok"}},
        GoodCase{"EmptyHost", record_with(4, ":5555"), {"B-C-A", {"", "5555"}, "2030-01-01", "ok"}},
        GoodCase{"ExpiryAndStatusNeitherTextNorWholeNumber",
                 [] {
                     json record = record_with(5, 2.5);
                     // A value that is not text is expected as compact JSON, here {"a":1} without
                     // spaces.
                     record[6] = json{{"a", 1}};
                     return record;
                 }(),
                 {"B-C-A", {"10.0.0.1", "5555"}, "2.5", "{\"a\":1}"}},
        GoodCase{"NullAndBooleanTexts",
                 [] {
                     // A JSON null gives the text "null", not an empty expiry.
                     json record = record_with(5, nullptr);
                     record[6] = true;
                     return record;
                 }(),
                 {"B-C-A", {"10.0.0.1", "5555"}, "null", "true"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct BadCase {
    const char* name;
    json record;
    // The complete expected message, so rewording one in the reader means changing it here too.
    std::string reason;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name << ": " << c.record.dump(); }

class ReadBadRecord : public testing::TestWithParam<BadCase> {};

TEST_P(ReadBadRecord, GivesTheReason) {
    auto read = read_rental_record(GetParam().record);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), GetParam().reason);
}

// Field numbers in the reasons count from zero. A rejected port is quoted with its blanks: "h: "
// is reported as " ", not as an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBadRecord,
    testing::Values(BadCase{"NotAnArray", json{{"a", 1}}, "the record is not an array"},
                    BadCase{"SixFields", json::array({0, "A", "B", "C", "h:1", "x"}),
                            "the record has 6 fields instead of at least 7"},
                    BadCase{"NamePartNotText", record_with(2, 5), "field 2 is not text"},
                    BadCase{"FirstNamePartNull", record_with(1, nullptr), "field 1 is not text"},
                    BadCase{"AddressNotText", record_with(4, 5555), "field 4 is not text"},
                    BadCase{"TwoColons", record_with(4, "10.0.0.1:55:55"),
                            "the phone address \"10.0.0.1:55:55\" does not have exactly one \":\""},
                    BadCase{"Ipv6", record_with(4, "::1"),
                            "the phone address \"::1\" does not have exactly one \":\""},
                    BadCase{"NoColon", record_with(4, "10.0.0.1"),
                            "the phone address \"10.0.0.1\" does not have exactly one \":\""},
                    BadCase{"PortNotANumber", record_with(4, "h:adb"),
                            "the phone port \"adb\" is not a decimal number"},
                    BadCase{"PortEmpty", record_with(4, "h: "),
                            "the phone port \" \" is not a decimal number"},
                    BadCase{"PortWithFraction", record_with(4, "h:55.5"),
                            "the phone port \"55.5\" is not a decimal number"},
                    BadCase{"PortSignOnly", record_with(4, "h:-"),
                            "the phone port \"-\" is not a decimal number"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
