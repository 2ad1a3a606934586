#include "actions/window_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "adb/device_commands.h"
#include "relay/relay_doors.h"
#include "tests/fixtures/answering_adb_server.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/recording_runner.h"
#include "tests/fixtures/wait_until.h"

#ifdef _WIN32
#include "platform/system_folder.h"
#endif

namespace {

using Argv = std::vector<std::string>;
using test_fixtures::AnsweringAdbServer;
using test_fixtures::RecordingRunner;

// Names no real program bears: nothing here may end a real process even by mistake.
DeviceCommandNames test_names() { return {"ADB/adb", "tvq-no-adb", "tvq-no-prog", "adb.log"}; }

// The kill-by-name command line for `image`.
Argv end_command(const std::string& image) {
#ifdef _WIN32
    return {system_program_path("taskkill.exe"), "/IM", image, "/F"};
#else
    // With -x the whole name must match, so a process with a longer name is left alone; the KILL
    // signal cannot be caught or ignored.
    return {"pkill", "-KILL", "-x", image};
#endif
}

struct ReattachCase {
    const char* name;
    std::vector<std::string> addresses;
};

// Test names instead of raw bytes in failure messages.
void PrintTo(const ReattachCase& value, std::ostream* out) { *out << value.name; }

class ForrwwsTest : public ::testing::TestWithParam<ReattachCase> {};

TEST_P(ForrwwsTest, ConnectsEachAddressInTurn) {
    AnsweringAdbServer adb;
    RecordingRunner runner;
    DeviceCommands commands(runner, test_names(), adb.port());
    test_fixtures::DiagnosticRecorder recorder;

    forrwws(GetParam().addresses, commands);

    Argv expected;
    for (const auto& address : GetParam().addresses) expected.push_back("host:connect:" + address);
    EXPECT_EQ(adb.requests(), expected);
    EXPECT_TRUE(runner.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ForrwwsTest,
    ::testing::Values(ReattachCase{"none", {}},
                      ReattachCase{"three", {"10.0.0.7:41000", "10.0.0.7:1024", "10.0.0.7:65535"}},
                      // An address edited in the table goes as typed, as one argument.
                      ReattachCase{"edited", {"10.0.0.7:41000", "phone one:5555; reboot"}}),
    test_fixtures::NameOfCase());

struct SupportLinkCase {
    const char* name;
    const char* link;
    bool opens;
};

void PrintTo(const SupportLinkCase& c, std::ostream* out) { *out << c.name << ": " << c.link; }

class SupportLink : public ::testing::TestWithParam<SupportLinkCase> {};

// Only a web address reaches the desktop; anything else would be taken as a file name relative
// to the working folder (on Windows a "#.bat" there would run).
TEST_P(SupportLink, OpensOnlyAbsoluteWebAddresses) {
#ifdef _WIN32
    // The cases that are refused still run on Windows, since they never get as far as the browser.
    if (GetParam().opens) GTEST_SKIP() << "would open a browser (ShellExecuteExW)";
#endif
    RecordingRunner runner;
    test_fixtures::DiagnosticRecorder recorder;
    open_support_link(runner, GetParam().link);
    const std::string output = recorder.take();
    if (GetParam().opens) {
        // The link is passed on unchanged as one argument, so the upper-case scheme stays as
        // written.
        EXPECT_EQ(runner.calls(), (std::vector<Argv>{{"xdg-open", GetParam().link}}));
        EXPECT_EQ(output, "");
    } else {
        // A refused link starts no command at all and leaves one diagnostic line that quotes it,
        // even when it is empty.
        EXPECT_TRUE(runner.calls().empty());
        EXPECT_EQ(output, std::string("Support link is not a web address, not opened: ") +
                              GetParam().link + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SupportLink,
    ::testing::Values(SupportLinkCase{"Https", "https://rental.example.com/support", true},
                      SupportLinkCase{"Http", "http://rental.example.com", true},
                      SupportLinkCase{"UpperCaseScheme", "HTTPS://rental.example.com", true},
                      SupportLinkCase{"Placeholder", "#", false},
                      SupportLinkCase{"Empty", "", false},
                      SupportLinkCase{"SchemeOnly", "https://", false},
                      SupportLinkCase{"NoHost", "https:///etc/passwd", false},
                      SupportLinkCase{"FileUrl", "file:///etc/passwd", false},
                      SupportLinkCase{"WindowsShare", "\\\\host\\share\\page.html", false},
                      SupportLinkCase{"RelativeName", "support.bat", false}),
    test_fixtures::NameOfCase());

TEST(KillerTest, DetachesEveryNetworkDeviceThenRunsTheThreeCommandsInOrder) {
    AnsweringAdbServer adb;
    adb.set_devices(
        "10.0.0.5:5555\tdevice\n"
        "emulator5554\tdevice\n"
        "10.0.0.6:5555\toffline\n"
        "192.168.1.2:40000\tdevice\n");
    RecordingRunner runner;
    DeviceCommands commands(runner, test_names(), adb.port());
    test_fixtures::DiagnosticRecorder recorder;
    RelayDoors doors;

    killer(commands, doors);

    // The listed relays' doors closed before their disconnects: adb re-dials none of them.
    EXPECT_FALSE(doors.is_open("10.0.0.5:5555"));
    EXPECT_FALSE(doors.is_open("192.168.1.2:40000"));
    EXPECT_TRUE(doors.is_open("10.0.0.6:5555"));

    // The list first; the disconnects side by side, and the disconnect of all after the end of
    // the program (this process bears another name, so it goes on).
    Argv requests = adb.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "host:devices");
    std::sort(requests.begin() + 1, requests.end());
    EXPECT_EQ(requests, (Argv{"host:devices", "host:disconnect:", "host:disconnect:10.0.0.5:5555",
                              "host:disconnect:192.168.1.2:40000"}));
    EXPECT_EQ(runner.calls(),
              (std::vector<Argv>{end_command("tvq-no-prog"), end_command("tvq-no-adb")}));
}

}  // namespace
