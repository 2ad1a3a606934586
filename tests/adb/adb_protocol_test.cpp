#include "adb/adb_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

struct ListCase {
    const char* name;
    std::string payload;
    std::optional<std::vector<std::string>> read;  // "serial state" per device; nothing: refused
};

void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.payload);
}

class AdbDeviceList : public testing::TestWithParam<ListCase> {};

TEST_P(AdbDeviceList, ReadsWellFormedListsAndRefusesTheRest) {
    const ListCase& c = GetParam();
    const auto devices = parse_adb_device_list(c.payload);
    ASSERT_EQ(devices.has_value(), c.read.has_value());
    if (!devices) return;
    std::vector<std::string> read;
    for (const AdbDevice& device : *devices)
        read.push_back(device.serial + " " + device.state_text);
    EXPECT_EQ(read, *c.read);
}

std::string lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "10.0.0." + std::to_string(i % 250) + ":1\tdevice\n";
    return text;
}

const ListCase kListCases[] = {
    {"Empty", "", std::vector<std::string>{}},
    {"NetworkAndUsb", "10.0.0.2:40001\tdevice\n0123ABC\toffline\n",
     std::vector<std::string>{"10.0.0.2:40001 device", "0123ABC offline"}},
    {"OtherStatesKept", "10.0.0.2:1\tunauthorized\n10.0.0.3:1\tconnecting\n",
     std::vector<std::string>{"10.0.0.2:1 unauthorized", "10.0.0.3:1 connecting"}},
    {"SerialWithBlank", "my phone\tdevice\n", std::vector<std::string>{"my phone device"}},
    {"NoFinalLineBreak", "10.0.0.2:1\tdevice", std::nullopt},
    {"NoTab", "10.0.0.2:1 device\n", std::nullopt},
    {"EmptySerial", "\tdevice\n", std::nullopt},
    {"EmptyState", "10.0.0.2:1\t\n", std::nullopt},
    {"StateNotAWord", "10.0.0.2:1\tdev ice\n", std::nullopt},
    {"ControlByteInSerial", std::string("10.0.0.2\x01:1\tdevice\n"), std::nullopt},
    {"CrLf", "10.0.0.2:1\tdevice\r\n", std::nullopt},
    {"EmptyLine", "\n", std::nullopt},
    {"MoreThanAllowed", lines(adb_device_limit + 1), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Lists, AdbDeviceList, testing::ValuesIn(kListCases),
                         test_fixtures::NameOfCase{});

TEST(AdbDeviceList, TakesAsManyDevicesAsAllowed) {
    const auto devices = parse_adb_device_list(lines(adb_device_limit));
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ(devices->size(), adb_device_limit);
    EXPECT_EQ(devices->front().state, AdbDeviceState::Device);
}

TEST(AdbDeviceList, TellsDeviceOfflineAndOtherApart) {
    const auto devices = parse_adb_device_list("a\tdevice\nb\toffline\nc\tauthorizing\n");
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ((*devices)[0].state, AdbDeviceState::Device);
    EXPECT_EQ((*devices)[1].state, AdbDeviceState::Offline);
    EXPECT_EQ((*devices)[2].state, AdbDeviceState::Other);
}

TEST(AdbFraming, RequestsCarryTheirLengthInFourHexDigits) {
    EXPECT_EQ(frame_adb_request("host:version"), "000chost:version");
    EXPECT_EQ(frame_adb_request(""), "0000");
}

TEST(AdbFraming, LengthsAreFourHexDigitsWithinTheLimit) {
    EXPECT_EQ(parse_adb_length("0000"), 0u);
    EXPECT_EQ(parse_adb_length("001A"), 26u);
    EXPECT_EQ(parse_adb_length("4000"), adb_payload_limit);
    for (const char* refused : {"4001", "ffff", "zz12", "12", "00001", " 012", "-001"})
        EXPECT_FALSE(parse_adb_length(refused).has_value()) << refused;
}

TEST(AdbVersions, ServerAndClientGiveTheSameNumber) {
    EXPECT_EQ(parse_adb_server_version("0029"), 41);
    EXPECT_FALSE(parse_adb_server_version("29").has_value());
    EXPECT_EQ(
        parse_adb_client_version("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n"),
        41);
    EXPECT_EQ(parse_adb_client_version("Android Debug Bridge version 1.0.39\r\n"), 39);
    EXPECT_FALSE(parse_adb_client_version("").has_value());
    EXPECT_FALSE(parse_adb_client_version("Android Debug Bridge version 1.0.x\n").has_value());
}

}  // namespace
