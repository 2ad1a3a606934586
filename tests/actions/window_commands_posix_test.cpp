// ĐÓNG TOOL against real processes: the real runner, a fake adb server and uniquely named copies
// of a harmless program as the kill targets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/window_commands.h"
#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "relay/relay_doors.h"
#include "tests/fixtures/answering_adb_server.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/wait_until.h"

namespace {

using Argv = std::vector<std::string>;
namespace fs = std::filesystem;

// A copy of sleep named `name` (at most 15 characters, the length pkill -x compares), started
// from `folder`; killed by PID at the end if still running.
class NamedSleeper {
  public:
    NamedSleeper(const fs::path& folder, const std::string& name)
        : m_path(copy_of_sleep(folder, name)), m_child({m_path.string(), "60"}) {}

    test_fixtures::ChildProcess& child() { return m_child; }

  private:
    static fs::path copy_of_sleep(const fs::path& folder, const std::string& name) {
        const fs::path path = folder / name;
        fs::copy_file("/bin/sleep", path);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    fs::path m_path;
    test_fixtures::ChildProcess m_child;
};

bool ended_by_kill(const std::optional<int>& status) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

TEST(KillerProcessTest, EndsTheProgramImageAndAdbImageAndDetachesNetworkDevices) {
    test_fixtures::AnsweringAdbServer adb;
    adb.set_devices(
        "10.0.0.5:5555\tdevice\n"
        "usbserial\tdevice\n"
        "192.168.1.2:40000\tdevice\n");
    test_fixtures::TemporaryFolder targets;
    const std::string pid = std::to_string(getpid());
    NamedSleeper program(targets.path(), "tvq" + pid + "p");
    NamedSleeper other_adb(targets.path(), "tvq" + pid + "a");
    NamedSleeper bystander(targets.path(), "tvq" + pid + "pp");  // only a longer name

    ProcessRunner runner;
    DeviceCommands commands(runner, {"ADB/adb", "tvq" + pid + "a", "tvq" + pid + "p", "adb.log"},
                            adb.port());
    test_fixtures::DiagnosticRecorder recorder;
    RelayDoors doors;
    killer(commands, doors);

    // This process bears another name, so it is still here to look.
    EXPECT_TRUE(ended_by_kill(program.child().wait_for_exit(std::chrono::seconds(10))));
    EXPECT_TRUE(ended_by_kill(other_adb.child().wait_for_exit(std::chrono::seconds(10))));
    EXPECT_FALSE(bystander.child().poll_exit().has_value());

    // The order is KillerTest's to check; here each request reached adb's server.
    Argv requests = adb.requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (Argv{"host:devices", "host:disconnect:", "host:disconnect:10.0.0.5:5555",
                              "host:disconnect:192.168.1.2:40000"}));
}

}  // namespace
