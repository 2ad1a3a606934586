// Winsock start-up (Windows only). An executable of its own: the first socket call of the
// process must be the one that starts Winsock.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/socket.h"

namespace {

// What one thread does first: open and bind a socket, or resolve a name.
bool first_socket_call(int index) {
    if (index % 2 == 0) return std::holds_alternative<std::string>(resolve_ipv4("localhost"));
    auto opened = Socket::open_tcp();
    auto* socket = std::get_if<Socket>(&opened);
    return socket != nullptr && !socket->bind("127.0.0.1", 0) &&
           std::holds_alternative<Ipv4Endpoint>(socket->local_endpoint());
}

// Threads that make their first socket calls all at once all succeed, and Winsock was started
// exactly once: one clean-up ends it.
TEST(WinsockStartup, HappensOnceWhenSeveralThreadsStartAtOnce) {
    const SOCKET before = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(before, INVALID_SOCKET) << "Winsock was started before the test";
    ASSERT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    constexpr int kThreads = 8;
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([started, i, &succeeded] {
            started.wait();
            if (first_socket_call(i)) ++succeeded;
        });
    }
    go.set_value();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), kThreads);

    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    // Leaves Winsock started, as the socket code expects it to stay.
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
}

}  // namespace
