// Device commands with the real runner and Debian's real adb on a private server port, against
// fake phones: the server the program starts itself, and what LOAD TOKEN does when it attaches
// several relays at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "adb/adb_server_client.h"
#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_phone_process.h"
#include "tests/fixtures/private_adb.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::FakePhoneProcess;
using test_fixtures::PrivateAdb;

// The processes whose command line is exactly `argv`, by PID.
std::vector<pid_t> processes_running(const std::vector<std::string>& argv) {
    std::string wanted;
    for (const std::string& word : argv) wanted += word + '\0';
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        if (cmdline == wanted) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// The session a process leads or belongs to (field 6 of /proc/PID/stat).
std::optional<long> session_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0;
    if (!(fields >> state >> parent >> group >> session)) return std::nullopt;
    return session;
}

class DeviceCommandsRealAdb : public testing::Test {
  protected:
    // No server runs on the private port when a test begins.
    DeviceCommandsRealAdb() { adb.run({"kill-server"}); }

    // Debian's adb from the search path, its server's log in the test's folder.
    DeviceCommandNames names() const {
        return {"adb", "tvq-no-adb", "tvq-no-prog", (folder.path() / "adb-server.log").string()};
    }

    std::uint16_t port() const { return static_cast<std::uint16_t>(adb.server_port()); }

    // Whether `adb devices` lists every one of `serials` as "device".
    bool all_attached(const std::vector<std::string>& serials) const {
        const std::string listing = adb.run({"devices"}).output;
        for (const std::string& serial : serials) {
            if (listing.find("\n" + serial + "\tdevice\n") == std::string::npos) return false;
        }
        return true;
    }

    PrivateAdb adb;  // its server is shut down when the test ends
    test_fixtures::TemporaryFolder folder;
};

// The start runs `adb -P PORT nodaemon server` detached: it leads a session of its own, answers,
// and attaches a phone; host:kill to it then ends it.
TEST_F(DeviceCommandsRealAdb, StartServerStartsADetachedNodaemonServerThatAttachesAPhone) {
    FakePhoneProcess phone("phoneA");
    ProcessRunner runner;
    DeviceCommands commands(runner, names(), port());
    std::atomic<int> found{0};
    commands.set_server_found([&] { ++found; });
    test_fixtures::DiagnosticRecorder recorder;
    commands.start_server();
    EXPECT_TRUE(adb_server_answers(port(), 10s));
    EXPECT_EQ(found.load(), 1);
    const std::vector<pid_t> servers =
        processes_running({"adb", "-P", std::to_string(port()), "nodaemon", "server"});
    ASSERT_EQ(servers.size(), 1u) << recorder.text();
    EXPECT_EQ(session_of(servers[0]), std::optional<long>(servers[0]));

    commands.Connect_Device(phone.address());
    EXPECT_EQ(recorder.take(), "Starting an adb server: adb -P " + std::to_string(port()) +
                                   " nodaemon server, its output in " + names().server_log +
                                   "\nconnected to " + phone.address() + "\n");
    EXPECT_TRUE(adb.wait_for_state(phone.address(), "device", 30s));

    // Shut down as any client may: host:kill. Its end is reaped by the program's own thread.
    auto connection = AdbServerConnection::open(port());
    ASSERT_TRUE(std::holds_alternative<AdbServerConnection>(connection));
    (void)std::get<AdbServerConnection>(connection).request("host:kill", 10s);
    EXPECT_TRUE(test_fixtures::wait_until(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(servers[0])); }));
    std::ifstream log(names().server_log);
    EXPECT_TRUE(log.good()) << "the server's output goes to its log";
}

// Without a server, connects started together all find none: one start serves them all, and
// every phone is attached and listed.
TEST_F(DeviceCommandsRealAdb, ConnectsStartedTogetherWithoutAServerAllAttachAndAreListed) {
    std::array<FakePhoneProcess, 3> phones{FakePhoneProcess("phoneA"), FakePhoneProcess("phoneB"),
                                           FakePhoneProcess("phoneC")};
    std::vector<std::string> serials;
    for (const FakePhoneProcess& phone : phones) serials.push_back(phone.address());

    ProcessRunner runner;
    DeviceCommands commands(runner, names(), port());
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::atomic<int> ended{0};
    test_fixtures::DiagnosticRecorder recorder;
    std::vector<std::thread> threads;
    for (const std::string& serial : serials) {
        threads.emplace_back([&, serial] {
            if (started.wait_for(10s) == std::future_status::ready) commands.Connect_Device(serial);
            ++ended;
        });
    }
    go.set_value();
    const bool all_ended = test_fixtures::wait_until([&] { return ended.load() == 3; }, 60s);
    for (std::thread& thread : threads) thread.join();
    const std::string replies = recorder.take();
    ASSERT_TRUE(all_ended);
    for (const std::string& serial : serials)
        EXPECT_NE(replies.find("connected to " + serial + "\n"), std::string::npos) << replies;

    ASSERT_TRUE(test_fixtures::wait_until([&] { return all_attached(serials); }, 30s))
        << "connect replies:\n"
        << replies << "adb devices:\n"
        << adb.run({"devices"}).output;

    // The listing parser reads real adb's list: the three network serials, in any order.
    std::vector<std::string> listed = commands.get_list_devices_TCP();
    std::sort(listed.begin(), listed.end());
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(listed, serials);
}

}  // namespace
