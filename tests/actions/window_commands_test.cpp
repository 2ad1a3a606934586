/*
 * Compares the argument lists that forrwws, open_support_link and killer hand to a recording
 * runner with the exact commands expected. Calls made in turn are compared in order. The
 * disconnects that killer starts come from other threads, so its test first waits for the full
 * number of calls and then sorts that group before comparing.
 */
#include "actions/window_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "adb/device_commands.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/recording_runner.h"
#include "tests/fixtures/wait_until.h"

#ifdef _WIN32
#include "platform/system_folder.h"
#endif

namespace {

using Argv = std::vector<std::string>;
using test_fixtures::RecordingRunner;

// Names no real program bears: nothing here may end a real process even by mistake.
DeviceCommandNames test_names() { return {"ADB/adb", "tvq-no-adb", "tvq-no-prog"}; }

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
    RecordingRunner runner;
    DeviceCommands commands(runner, test_names());

    forrwws(GetParam().addresses, commands);

    std::vector<Argv> expected;
    for (const auto& address : GetParam().addresses)
        expected.push_back({"ADB/adb", "connect", address});
    // Server starts are filtered out, so only the connects count, in the order of the addresses.
    // With no addresses, no connect may be made.
    EXPECT_EQ(runner.calls_without_server_starts(), expected);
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
    const std::string listing =
        "List of devices attached\n"
        "10.0.0.5:5555\tdevice\n"
        "emulator5554\tdevice\n"
        "10.0.0.6:5555\toffline\n"
        "192.168.1.2:40000\tdevice\n"
        "\n";
    RecordingRunner runner(listing);
    DeviceCommands commands(runner, test_names());

    killer(commands);

    // The disconnects run on threads of their own, so they may come after the three commands.
    ASSERT_TRUE(test_fixtures::wait_until([&] { return runner.call_count() >= 6; }));
    const std::vector<Argv> calls = runner.calls();
    // Six calls: the listing, two disconnects with an address, and the three closing commands.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls.front(), (Argv{"ADB/adb", "devices"}));

    std::vector<Argv> disconnects;
    std::vector<Argv> others;
    // The length tells the two kinds of disconnect apart: three arguments name one device, while
    // the bare "disconnect" has two and belongs to the ordered commands.
    for (const auto& call : calls) {
        (call.size() == 3 && call[1] == "disconnect" ? disconnects : others).push_back(call);
    }
    // Threads may finish in any order, so only this group is sorted; the others keep the order in
    // which they were recorded.
    std::sort(disconnects.begin(), disconnects.end());
    EXPECT_EQ(disconnects, (std::vector<Argv>{{"ADB/adb", "disconnect", "10.0.0.5:5555"},
                                              {"ADB/adb", "disconnect", "192.168.1.2:40000"}}));
    // The program's image is ended first and adb's last, after the bare disconnect that still
    // needs adb.
    EXPECT_EQ(others, (std::vector<Argv>{{"ADB/adb", "devices"},
                                         end_command("tvq-no-prog"),
                                         {"ADB/adb", "disconnect"},
                                         end_command("tvq-no-adb")}));
}

}  // namespace
