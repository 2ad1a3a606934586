// Device commands with the real runner and the system's real adb on a private server port,
// against fake phones: what LOAD TOKEN does when it attaches several relays at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "adb/device_commands.h"
#include "platform/process_runner.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/fake_phone_process.h"
#include "tests/fixtures/private_adb.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::FakePhoneProcess;
using test_fixtures::PrivateAdb;

class DeviceCommandsRealAdb : public testing::Test {
  protected:
    // The commands' adb reaches the private server too (set before any thread starts), and no
    // server runs there when a test begins.
    DeviceCommandsRealAdb() {
        setenv("ANDROID_ADB_SERVER_PORT", std::to_string(adb.server_port()).c_str(), 1);
        adb.run({"kill-server"});
    }
    ~DeviceCommandsRealAdb() override { unsetenv("ANDROID_ADB_SERVER_PORT"); }

    // Whether `adb devices` lists every one of `serials` as "device".
    bool all_attached(const std::vector<std::string>& serials) const {
        const std::string listing = adb.run({"devices"}).output;
        for (const std::string& serial : serials) {
            if (listing.find("\n" + serial + "\tdevice\n") == std::string::npos) return false;
        }
        return true;
    }

    PrivateAdb adb;  // its server is killed when the test ends
};

// Without a server, connects started together would each start one; the losers' connects failed
// without a word, and a phone shown in the window stayed detached.
TEST_F(DeviceCommandsRealAdb, ConnectsStartedTogetherWithoutAServerAllAttachAndAreListed) {
    std::array<FakePhoneProcess, 3> phones{FakePhoneProcess("phoneA"), FakePhoneProcess("phoneB"),
                                           FakePhoneProcess("phoneC")};
    std::vector<std::string> serials;
    for (const FakePhoneProcess& phone : phones) serials.push_back(phone.address());

    ProcessRunner runner;
    DeviceCommands commands(runner, {"adb", "tvq-no-adb", "tvq-no-prog"});  // adb from the path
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

    ASSERT_TRUE(test_fixtures::wait_until([&] { return all_attached(serials); }, 30s))
        << "connect replies:\n"
        << replies << "adb devices:\n"
        << adb.run({"devices"}).output;

    // The listing parser reads real adb's output: the three network serials, in any order.
    std::vector<std::string> listed = commands.get_list_devices_TCP();
    std::sort(listed.begin(), listed.end());
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(listed, serials);
}

}  // namespace
