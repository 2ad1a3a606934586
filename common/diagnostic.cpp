#include "common/diagnostic.h"

#include <cstdio>
#include <mutex>

namespace diag {
namespace {

std::mutex& output_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_locked(std::string_view bytes, bool add_line_break) {
    std::lock_guard<std::mutex> lock(output_mutex());
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (add_line_break) std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

void write_line(std::string_view line) { write_locked(line, true); }

void write_raw(std::string_view bytes) { write_locked(bytes, false); }

}  // namespace diag
