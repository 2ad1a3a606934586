// Device commands with the real process runner: the kill-by-name commands against programs of
// the test's own, and the device listing of Debian's adb (POSIX).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/private_adb.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/wait_until.h"

namespace {

using test_fixtures::ChildProcess;
using test_fixtures::TemporaryFolder;

// Kill-by-name commands against copies of sleep with names unique to this test process (a
// process name holds at most 15 characters, which pkill -x compares).
struct KillCase {
    const char* name;
    void (*operation)(DeviceCommands&);
    std::string DeviceCommandNames::*target;
};

// Failure output names the case.
void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KillByName : public testing::TestWithParam<KillCase> {};

TEST_P(KillByName, EndsTheNamedProgramAndNothingElse) {
    const KillCase& c = GetParam();
    TemporaryFolder folder;
    const std::string unique = std::to_string(::getpid());
    DeviceCommandNames names{"ADB/adb", "tvk" + unique, "tvp" + unique, "adb-server.log"};
    const std::string target_name = names.*c.target;
    // A bystander whose name starts with the target's: only a whole-name match may end it.
    const std::string bystander_name = target_name + "x";
    ASSERT_LE(bystander_name.size(), 15u);
    for (const auto& name : {target_name, bystander_name}) {
        std::filesystem::copy_file("/bin/sleep", folder.path() / name);
    }
    ChildProcess target({(folder.path() / target_name).string(), "60"});
    ChildProcess bystander({(folder.path() / bystander_name).string(), "60"});
    // The name is set by exec; wait until both run under their names.
    for (const ChildProcess* child : {&target, &bystander}) {
        ASSERT_TRUE(test_fixtures::wait_until([&] {
            std::ifstream comm("/proc/" + std::to_string(child->pid()) + "/comm");
            std::string name;
            return std::getline(comm, name) && name.rfind("tv", 0) == 0;
        }));
    }

    ProcessRunner runner;
    DeviceCommands commands(runner, names, std::nullopt);  // no adb server is asked
    c.operation(commands);

    const std::optional<int> status = target.wait_for_exit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_FALSE(bystander.poll_exit().has_value());
}  // the bystander is ended by PID

const KillCase kKillCases[] = {
    {"EndAdb", [](DeviceCommands& d) { d.end_adb(); }, &DeviceCommandNames::adb_image},
    {"EndProgram", [](DeviceCommands& d) { d.end_program(); }, &DeviceCommandNames::program_image},
};

INSTANTIATE_TEST_SUITE_P(Commands, KillByName, testing::ValuesIn(kKillCases),
                         test_fixtures::NameOfCase());

// Debian's adb's own list, asked over its protocol: the server the list's request started (none
// ran) lists no network device, as `adb devices` shows.
TEST(RealAdb, ListsNoNetworkDeviceWhenNoneIsAttached) {
    test_fixtures::PrivateAdb adb;  // `adb kill-server` on its port when the test ends
    TemporaryFolder folder;
    ProcessRunner runner;
    DeviceCommandNames names = default_device_command_names();
    names.adb_path = "adb";  // Debian's adb, from the search path
    names.server_log = (folder.path() / "adb-server.log").string();
    DeviceCommands commands(runner, names, static_cast<std::uint16_t>(adb.server_port()));
    test_fixtures::DiagnosticRecorder recorder;
    const std::vector<std::string> serials = commands.get_list_devices_TCP();
    const std::string listing = adb.run({"devices"}).output;
    EXPECT_TRUE(serials.empty()) << recorder.take();
    EXPECT_EQ(listing, "List of devices attached\n\n");
}

}  // namespace
