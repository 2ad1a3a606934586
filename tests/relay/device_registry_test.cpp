#include "relay/device_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DeviceRegistry, KeepsEachTokensAddressesInOpeningOrderUnderConcurrentAdds) {
    DeviceRegistry registry;
    EXPECT_FALSE(registry.has_token("a"));
    EXPECT_TRUE(registry.addresses("a").empty());

    constexpr int kAdds = 500;
    std::vector<std::thread> writers;
    for (const char* token : {"a", "b", "a-b"}) {
        writers.emplace_back([&registry, token] {
            for (int i = 0; i < kAdds; ++i) registry.add(token, std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();

    for (const char* token : {"a", "b", "a-b"}) {
        ASSERT_TRUE(registry.has_token(token));
        const auto addresses = registry.addresses(token);
        ASSERT_EQ(addresses.size(), static_cast<std::size_t>(kAdds));
        for (int i = 0; i < kAdds; ++i) EXPECT_EQ(addresses[i], std::to_string(i));
    }
    EXPECT_FALSE(registry.has_token(""));
}

// A reader (the revocation watcher) gets a copy taken under the lock while a worker goes on adding:
// each copy is a whole prefix of the additions. A list handed out by reference and copied by the
// reader would be read while it grows, which the sanitizer builds report.
TEST(DeviceRegistry, ReadersGetWholeSnapshotsWhileAWorkerAdds) {
    DeviceRegistry registry;
    constexpr std::size_t kAdds = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::size_t i = 0; i < kAdds; ++i) registry.add("t", std::to_string(i));
        done = true;
    });
    bool every_snapshot_a_prefix = true;
    std::vector<std::string> latest;
    // Bounded: the writer ends, and the pass after it has ended is the last.
    for (bool last = false; !last;) {
        last = done;
        const std::vector<std::string> snapshot = registry.addresses("t");
        for (std::size_t i = 0; i < snapshot.size(); ++i)
            every_snapshot_a_prefix = every_snapshot_a_prefix && snapshot[i] == std::to_string(i);
        latest = snapshot;
    }
    writer.join();
    EXPECT_TRUE(every_snapshot_a_prefix);
    EXPECT_EQ(latest.size(), kAdds);
}

}  // namespace
