// The fake phone fixture against the real adb: what the relay and end-to-end tests build on.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/fixtures/fake_phone_process.h"
#include "tests/fixtures/private_adb.h"

namespace {

using namespace std::chrono_literals;
using test_fixtures::CommandOutput;
using test_fixtures::FakePhoneProcess;
using test_fixtures::PrivateAdb;

// Index of the first byte that differs from the fake phone's stream pattern, or the size.
std::size_t first_wrong_stream_byte(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != test_fixtures::fake_phone_stream_byte(i))
            return i;
    }
    return bytes.size();
}

void connect(const PrivateAdb& adb, const FakePhoneProcess& phone) {
    const CommandOutput connected = adb.run({"connect", phone.address()});
    // adb connect exits 0 even when it fails: its words tell.
    ASSERT_NE(connected.output.find("connected to " + phone.address()), std::string::npos)
        << connected.output;
    ASSERT_TRUE(adb.wait_for_state(phone.address(), "device", 30s)) << adb.run({"devices"}).output;
}

TEST(FakePhone, RealAdbSeesTwoPhonesAsDevicesAndRunsShellCommands) {
    PrivateAdb adb;
    FakePhoneProcess phone_a("phoneA");
    FakePhoneProcess phone_b("phoneB");
    connect(adb, phone_a);
    connect(adb, phone_b);

    struct Case {
        const FakePhoneProcess& phone;
        std::string name;
    };
    for (const Case& c : {Case{phone_a, "phoneA"}, Case{phone_b, "phoneB"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adb.run({"-s", c.phone.address(), "shell", "echo", "hello", "world"}).output,
                  "hello world\n");
        EXPECT_EQ(adb.run({"-s", c.phone.address(), "shell", "getprop", "ro.serialno"}).output,
                  c.name + "\n");
        // A service the phone doesn't have is closed at once; adb reports a failure.
        EXPECT_NE(adb.run({"-s", c.phone.address(), "shell", "ls"}).exit_code, 0);
        const std::string log = c.phone.log();
        EXPECT_NE(log.find("CNXN version="), std::string::npos) << log;
        EXPECT_NE(log.find("OPEN shell:echo hello world\n"), std::string::npos) << log;
    }
}

TEST(FakePhone, ConcurrentStreamsArriveIntact) {
    PrivateAdb adb;
    FakePhoneProcess phone;
    connect(adb, phone);

    const std::vector<std::size_t> sizes{50'000'000, 3'000'001, 0};
    std::vector<std::future<CommandOutput>> streams;
    for (std::size_t size : sizes) {
        streams.push_back(std::async(std::launch::async, [&adb, &phone, size] {
            return adb.run({"-s", phone.address(), "shell", "stream", std::to_string(size)}, 90s);
        }));
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const CommandOutput result = streams[i].get();
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output.size(), sizes[i]);
        EXPECT_EQ(first_wrong_stream_byte(result.output), result.output.size());
    }
}

}  // namespace
