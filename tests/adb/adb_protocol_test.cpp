#include "adb/adb_protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

struct ListCase {
    const char* name;
    std::string payload;
    // Both parts are joined so that one comparison covers serial, state text and order.
    std::vector<std::string> read;        // "serial|state" per device, in order
    std::vector<std::string> unreadable;  // the lines passed over
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListCase.
void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.payload);
}

class DeviceListLines : public testing::TestWithParam<ListCase> {};

// Devices and unreadable lines come back in two separate lists, each in payload order; how the two
// interleave is not kept.
TEST_P(DeviceListLines, ReadsEveryLineAdbWritesAndPassesOverTheRest) {
    const ListCase& c = GetParam();
    const AdbDeviceList list = parse_adb_device_list(c.payload);
    std::vector<std::string> read;
    for (const AdbDevice& device : list.devices)
        read.push_back(device.serial + "|" + device.state_text);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(list.unreadable, c.unreadable);
}

// What adb 1.0.41 writes for a USB phone the user may not open.
const std::string kNoPermissions =
    "no permissions (user in plugdev group; are your udev rules wrong?); see "
    "[http://developer.android.com/tools/device.html]";

const ListCase kListCases[] = {
    {"Empty", "", {}, {}},
    {"NetworkAndUsb",
     "10.0.0.2:40001\tdevice\n0123ABC\toffline\n",
     {"10.0.0.2:40001|device", "0123ABC|offline"},
     {}},
    {"OtherStatesKept",
     "10.0.0.2:1\tunauthorized\n10.0.0.3:1\tconnecting\nemulator-5554\trecovery\n",
     {"10.0.0.2:1|unauthorized", "10.0.0.3:1|connecting", "emulator-5554|recovery"},
     {}},
    {"StateOfManyWords",
     "0123ABC\t" + kNoPermissions + "\n10.0.0.2:1\tdevice\n",
     {"0123ABC|" + kNoPermissions, "10.0.0.2:1|device"},
     {}},
    {"NoSerialNumber",
     "(no serial number)\t" + kNoPermissions + "\n10.0.0.2:1\tdevice\n",
     {"(no serial number)|" + kNoPermissions, "10.0.0.2:1|device"},
     {}},
    {"SerialWithBlank", "my phone\tdevice\n", {"my phone|device"}, {}},
    {"LineWithoutTabPassedOver",
     "10.0.0.2:1\tdevice\n10.0.0.3:1 device\n10.0.0.4:1\toffline\n",
     {"10.0.0.2:1|device", "10.0.0.4:1|offline"},
     {"10.0.0.3:1 device"}},
    {"EmptySerialOrStatePassedOver",
     "\tdevice\n10.0.0.2:1\t\n\n10.0.0.3:1\tdevice\n",
     {"10.0.0.3:1|device"},
     {"\tdevice", "10.0.0.2:1\t", ""}},
    {"ControlBytesPassedOver",
     std::string("10.0.0.2\x01:1\tdevice\n10.0.0.3:1\tdevice\r\n10.0.0.4:1\tdevice\n"),
     {"10.0.0.4:1|device"},
     {"10.0.0.2\x01:1\tdevice", "10.0.0.3:1\tdevice\r"}},
    {"LastPieceWithoutLineBreak",
     "10.0.0.2:1\tdevice\n10.0.0.3:1\tdevice",
     {"10.0.0.2:1|device"},
     {"10.0.0.3:1\tdevice"}},
};

INSTANTIATE_TEST_SUITE_P(Lists, DeviceListLines, testing::ValuesIn(kListCases),
                         test_fixtures::NameOfCase{});

// A farm after a few LOAD TOKEN presses: longer than the 16 KiB that once was the limit.
std::string relay_lines(std::size_t count) {
    // Each line has 29 bytes: 16 up to the colon, 5 for the port and 8 for the TAB, state and line
    // feed. The port keeps five digits for counts up to 80000.
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "192.168.100.200:" + std::to_string(20000 + i) + "\tdevice\n";
    return text;
}

TEST(AdbDeviceList, ReadsNineHundredRelaysWhole) {
    const std::string payload = relay_lines(900);
    // 900 lines of 29 bytes make 26100, above 16384 and below the protocol's 65535. These two
    // checks keep the test meaningful if the line format or count changes.
    ASSERT_GT(payload.size(), 16384u);
    ASSERT_LE(payload.size(), adb_payload_limit);
    const AdbDeviceList list = parse_adb_device_list(payload);
    ASSERT_EQ(list.devices.size(), 900u);
    EXPECT_TRUE(list.unreadable.empty());
    // Ports start at 20000, so the 900th line carries 20899; a list cut short would end on a lower
    // one.
    EXPECT_EQ(list.devices.back().serial, "192.168.100.200:20899");
}

// A state word that is neither device nor offline becomes Other, so callers that need the exact
// word have to read state_text.
TEST(AdbDeviceList, TellsDeviceOfflineAndOtherApart) {
    const auto devices = parse_adb_device_list("a\tdevice\nb\toffline\nc\tauthorizing\n").devices;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].state, AdbDeviceState::Device);
    EXPECT_EQ(devices[1].state, AdbDeviceState::Offline);
    EXPECT_EQ(devices[2].state, AdbDeviceState::Other);
}

TEST(AdbFraming, RequestsCarryTheirLengthInFourHexDigits) {
    // The prefix counts the request's bytes without itself: "host:version" has 12, written 000c in
    // lowercase and padded with zeros.
    EXPECT_EQ(frame_adb_request("host:version"), "000chost:version");
    EXPECT_EQ(frame_adb_request(""), "0000");
}

TEST(AdbFraming, LengthsAreFourHexDigitsWithinTheLimit) {
    EXPECT_EQ(parse_adb_length("0000"), 0u);
    EXPECT_EQ(parse_adb_length("001A"), 26u);
    EXPECT_EQ(parse_adb_length("ffff"), adb_payload_limit);
    EXPECT_EQ(parse_adb_length("FFFF"), adb_payload_limit);
    // Exactly four hex digits are accepted. The last two refused inputs have four characters but
    // start with a blank and a sign, which strtoul would let through.
    for (const char* refused : {"zz12", "12", "00001", " 012", "-001"})
        EXPECT_FALSE(parse_adb_length(refused).has_value()) << refused;
}

TEST(AdbVersions, TheServersNumberIsFourHexDigits) {
    EXPECT_EQ(parse_adb_server_version("0029"), 41);
    EXPECT_FALSE(parse_adb_server_version("29").has_value());
}

}  // namespace
