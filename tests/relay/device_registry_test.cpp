#include "relay/device_registry.h"

#include <gtest/gtest.h>

#include <thread>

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

TEST(DeviceRegistry, ACopyDoesNotChangeWithLaterAdds) {
    DeviceRegistry registry;
    registry.add("t", "127.0.0.1:4000");
    const auto copy = registry.addresses("t");
    registry.add("t", "127.0.0.1:4000");
    EXPECT_EQ(copy, std::vector<std::string>{"127.0.0.1:4000"});
    EXPECT_EQ(registry.addresses("t").size(), 2u);
}

}  // namespace
