#include "adb/adb_listing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"

namespace {

struct ListingCase {
    const char* name;
    std::string listing;
    std::vector<std::string> serials;
    // Tells a line that was never inspected from one that was inspected and rejected; the serials
    // alone would look the same for both.
    std::string looked_at;  // the pieces looked at, one line each
};

// Failure output names the case.
void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.listing);
}

class AdbListingOutput : public testing::TestWithParam<ListingCase> {};

TEST_P(AdbListingOutput, YieldsTheOnlineNetworkSerials) {
    const ListingCase& c = GetParam();
    // Made before the parse so that anything written during it is caught and shows up in the last
    // check.
    test_fixtures::DiagnosticRecorder recorder;
    const AdbListing read = parse_adb_listing(c.listing);
    std::string looked_at;
    // The added line feed ends each piece visibly: an empty piece would appear as a blank line,
    // and a carriage return kept from the input stays in front of it.
    for (const std::string& piece : read.pieces_looked_at) looked_at += piece + "\n";
    EXPECT_EQ(looked_at, c.looked_at);
    std::vector<std::string> serials;
    for (const AdbDevice& device : read.network_devices) {
        EXPECT_EQ(device.state, AdbDeviceState::Device);
        serials.push_back(device.serial);
    }
    EXPECT_EQ(serials, c.serials);
    EXPECT_EQ(recorder.take(), "");  // the parser writes nothing itself
}

const ListingCase kCases[] = {
    {"UsbAndNetworkDevice",
     "List of devices attached\n0123456789ABCDEF\tdevice\n192.168.1.20:40001\tdevice\n\n",
     {"192.168.1.20:40001"},
     "0123456789ABCDEF\tdevice\n192.168.1.20:40001\tdevice\n"},
    {"SeveralInListingOrder",
     "List of devices attached\n10.0.0.9:5555\tdevice\n10.0.0.1:41000\tdevice\n"
     "10.0.0.5:1024\tdevice\n\n",
     {"10.0.0.9:5555", "10.0.0.1:41000", "10.0.0.5:1024"},
     "10.0.0.9:5555\tdevice\n10.0.0.1:41000\tdevice\n10.0.0.5:1024\tdevice\n"},
    {"OfflineLeftOut",
     "List of devices attached\n10.0.0.2:5555\toffline\n10.0.0.3:5555\tdevice\n\n",
     {"10.0.0.3:5555"},
     "10.0.0.2:5555\toffline\n10.0.0.3:5555\tdevice\n"},
    // Here the "offline" rule alone decides: the piece names "device" (in its serial) and ".".
    {"OfflineWhoseSerialNamesDeviceLeftOut",
     "List of devices attached\nmy.device.lan:5555\toffline\n\n",
     {},
     "my.device.lan:5555\toffline\n"},
    {"UnauthorizedAndConnectingLeftOut",
     "List of devices attached\n10.0.0.4:5555\tunauthorized\n10.0.0.5:5555\tconnecting\n\n",
     {},
     "10.0.0.4:5555\tunauthorized\n10.0.0.5:5555\tconnecting\n"},
    {"EmptyListing", "List of devices attached\n\n", {}, ""},
    {"NoText", "", {}, ""},
    {"FewerThanFourPieces", "List of devices attached\n10.0.0.3:5555\tdevice\n", {}, ""},
    {"LastDeviceWithoutBlankLineNotLookedAt",
     "List of devices attached\n10.0.0.3:5555\tdevice\n10.0.0.4:5555\tdevice\n",
     {"10.0.0.3:5555"},
     "10.0.0.3:5555\tdevice\n"},
    {"CrLfLineEnds",
     "List of devices attached\r\n10.0.0.3:5555\tdevice\r\n\r\n",
     {"10.0.0.3:5555"},
     "10.0.0.3:5555\tdevice\r\n"},
    {"LineWithoutTabIsItsOwnSerial",
     "List of devices attached\n10.0.0.3:5555 device\n\n",
     {"10.0.0.3:5555 device"},
     "10.0.0.3:5555 device\n"},
    {"DaemonStartNoiseBeforeHeader",
     "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
     "List of devices attached\n10.0.0.3:5555\tdevice\n\n",
     {"10.0.0.3:5555"},
     "* daemon started successfully\nList of devices attached\n10.0.0.3:5555\tdevice\n"},
    {"NonAsciiBytesKeptButNeverMatch",
     "List of devices attached\n10.0.0.3:5555\td\xc3\xa9vice\n10.0.0.\xff:7\tdevice\n"
     "\xe2\x80\x8b\x80\n\n",
     {"10.0.0.\xff:7"},
     "10.0.0.3:5555\td\xc3\xa9vice\n10.0.0.\xff:7\tdevice\n\xe2\x80\x8b\x80\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AdbListingOutput, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

}  // namespace
