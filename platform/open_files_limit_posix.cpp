#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/open_files_limit.h"

namespace {

// adb's server uses select(), which can't watch a descriptor past FD_SETSIZE - 1 (1023): Debian's
// adb aborts once one is opened there ("bit out of range 0 - FD_SETSIZE").
constexpr rlim_t kChildrenCeiling = 1024;

// Set once, before the flag, which tells the runner's threads that it is there.
std::atomic<bool> g_recorded{false};
std::atomic<std::uint64_t> g_original_soft_limit{0};

}  // namespace

std::optional<std::string> raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::string("Open-files limit not raised: ") + std::strerror(errno);
    }
    // Recorded whether or not it is raised: a soft limit already at the hard one (a container,
    // `ulimit -n 65535`) is no more fit for adb than a raised one.
    const rlim_t original = limit.rlim_cur;
    g_original_soft_limit.store(original, std::memory_order_relaxed);
    g_recorded.store(true, std::memory_order_release);
    if (limit.rlim_cur >= limit.rlim_max) return std::nullopt;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return "Open-files limit not raised from " + std::to_string(original) + " to " +
               std::to_string(limit.rlim_max) + ": " + std::strerror(errno) +
               "; a farm of more than about 140 phones runs out of descriptors";
    }
    return std::nullopt;
}

std::optional<std::uint64_t> children_open_files_limit() {
    rlim_t original = 0;
    if (g_recorded.load(std::memory_order_acquire)) {
        original = static_cast<rlim_t>(g_original_soft_limit.load(std::memory_order_relaxed));
    } else {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
        original = limit.rlim_cur;
    }
    return static_cast<std::uint64_t>(std::min(original, kChildrenCeiling));
}
