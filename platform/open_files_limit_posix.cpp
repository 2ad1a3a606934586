#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/open_files_limit.h"

namespace {

// Set once, before the flag, which tells the runner's threads that it is there.
std::atomic<bool> g_raised{false};
std::atomic<std::uint64_t> g_original_soft_limit{0};

}  // namespace

std::optional<std::string> raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::string("Open-files limit not raised: ") + std::strerror(errno);
    }
    if (limit.rlim_cur >= limit.rlim_max) return std::nullopt;
    const rlim_t original = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return "Open-files limit not raised from " + std::to_string(original) + " to " +
               std::to_string(limit.rlim_max) + ": " + std::strerror(errno) +
               "; a farm of more than about 140 phones runs out of descriptors";
    }
    g_original_soft_limit.store(original, std::memory_order_relaxed);
    g_raised.store(true, std::memory_order_release);
    return std::nullopt;
}

std::optional<std::uint64_t> children_open_files_limit() {
    if (!g_raised.load(std::memory_order_acquire)) return std::nullopt;
    return g_original_soft_limit.load(std::memory_order_relaxed);
}
