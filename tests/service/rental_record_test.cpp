#include "service/rental_record.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/rental_entries.h"

namespace {

using nlohmann::json;

json record_with(std::size_t index, const json& value) {
    json record = json::array({0, "A", "B", "C", "10.0.0.1:5555", "2030-01-01", "ok"});
    record[index] = value;
    return record;
}

// What record_with's record reads as, unchanged.
const std::string kPlain = "B-C-A | 10.0.0.1:5555 | 10.0.0.1, port 5555 | 2030-01-01 | ok";

struct RecordCase {
    const char* name;
    json record;
    std::string entry;  // test_fixtures::entry_text of what is read
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name << ": " << c.record.dump(); }

class ReadRentalRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(ReadRentalRecord, GivesThePlanOrTheReason) {
    EXPECT_EQ(test_fixtures::entry_text(read_rental_record(GetParam().record)), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRentalRecord,
    testing::Values(
        RecordCase{"Plain", record_with(0, 0), kPlain},
        RecordCase{"TextsAsShown",
                   json::array({0, "Tok1", "Samsung", "A52", "phone.example:5555", "2030-01-01",
                                "Đang thuê"}),
                   "Samsung-A52-Tok1 | phone.example:5555 | phone.example, port 5555 | "
                   "2030-01-01 | Đang thuê"},
        RecordCase{"BlanksAroundPortAndMoreThanSevenFields",
                   json::array({nullptr, "c", "a", "b", "10.1.2.3: 40001 \t", 12, 1, "extra"}),
                   "a-b-c | 10.1.2.3:40001 | 10.1.2.3, port 40001 | 12 | 1"},
        RecordCase{"PortWithSignAndLeadingZeros", record_with(4, "h:+0080"),
                   "B-C-A | h:80 | h, port 80 | 2030-01-01 | ok"},
        RecordCase{"HighestPort", record_with(4, "h:65535"),
                   "B-C-A | h:65535 | h, port 65535 | 2030-01-01 | ok"},
        RecordCase{"NegativeZeroIsPortZero", record_with(4, "h:-0"),
                   "B-C-A | h:0 | h, port 0 | 2030-01-01 | ok"},
        // A port outside 0 to 65535 still opens its relay; each connection fails.
        RecordCase{"PortAboveTheRange", record_with(4, "h:65536"),
                   "B-C-A | h:65536 | h, no port | 2030-01-01 | ok"},
        RecordCase{"PortFarAboveTheRange", record_with(4, "h:99999999999999999999"),
                   "B-C-A | h:99999999999999999999 | h, no port | 2030-01-01 | ok"},
        RecordCase{"NegativePort", record_with(4, "h:-7"),
                   "B-C-A | h:-7 | h, no port | 2030-01-01 | ok"},
        RecordCase{"EmptyHost", record_with(4, ":5555"),
                   "B-C-A | :5555 | , port 5555 | 2030-01-01 | ok"},
        RecordCase{"ExpiryAndStatusNeitherTextNorWholeNumber",
                   [] {
                       json record = record_with(5, 2.5);
                       record[6] = json{{"a", 1}};
                       return record;
                   }(),
                   "B-C-A | 10.0.0.1:5555 | 10.0.0.1, port 5555 | 2.5 | {\"a\":1}"},
        RecordCase{"NullAndBooleanTexts",
                   [] {
                       json record = record_with(5, nullptr);
                       record[6] = true;
                       return record;
                   }(),
                   "B-C-A | 10.0.0.1:5555 | 10.0.0.1, port 5555 | null | true"},
        RecordCase{"NotAnArray", json{{"a", 1}}, "skipped: the record is not an array"},
        RecordCase{"SixFields", json::array({0, "A", "B", "C", "h:1", "x"}),
                   "skipped: the record has 6 fields instead of at least 7"},
        RecordCase{"NamePartNotText", record_with(2, 5), "skipped: field 2 is not text"},
        RecordCase{"FirstNamePartNull", record_with(1, nullptr), "skipped: field 1 is not text"},
        RecordCase{"AddressNotText", record_with(4, 5555), "skipped: field 4 is not text"},
        RecordCase{"TwoColons", record_with(4, "10.0.0.1:55:55"),
                   "skipped: the phone address \"10.0.0.1:55:55\" does not have exactly one \":\""},
        RecordCase{"Ipv6", record_with(4, "::1"),
                   "skipped: the phone address \"::1\" does not have exactly one \":\""},
        RecordCase{"NoColon", record_with(4, "10.0.0.1"),
                   "skipped: the phone address \"10.0.0.1\" does not have exactly one \":\""},
        RecordCase{"PortNotANumber", record_with(4, "h:adb"),
                   "skipped: the phone port \"adb\" is not a decimal number"},
        RecordCase{"PortEmpty", record_with(4, "h: "),
                   "skipped: the phone port \" \" is not a decimal number"},
        RecordCase{"PortWithFraction", record_with(4, "h:55.5"),
                   "skipped: the phone port \"55.5\" is not a decimal number"},
        RecordCase{"PortSignOnly", record_with(4, "h:-"),
                   "skipped: the phone port \"-\" is not a decimal number"}),
    test_fixtures::NameOfCase());

}  // namespace
