// The threads' stack size, in an executable of its own: it changes what every later thread of the
// process gets.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <optional>
#include <thread>

#include "platform/thread_stack.h"

namespace {

std::size_t stack_size_of(std::thread& thread) {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(thread.native_handle(), &attributes) != 0) return 0;
    std::size_t size = 0;
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
    return size;
}

TEST(ThreadStack, ThreadsStartedAfterTheCallGetTheWorkersStackSize) {
    ASSERT_EQ(set_worker_thread_stack_size(), std::nullopt);
    std::thread worker([] {
        // What a relay pump's copy holds on its stack, written through.
        volatile char buffer[64 * 1024];
        for (std::size_t i = 0; i < sizeof buffer; i += 4096) buffer[i] = 1;
    });
    const std::size_t after = stack_size_of(worker);
    worker.join();
    EXPECT_EQ(after, worker_thread_stack_size);
}

}  // namespace
