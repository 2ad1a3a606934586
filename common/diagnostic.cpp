#include "common/diagnostic.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace diag {
namespace {

// The sink and the mutex that makes calls one at a time; setting the sink takes the same mutex,
// so a replaced sink is never in use once set_sink returns.
struct Output {
    std::mutex mutex;
    Sink sink = write_to_standard_output;
};

Output& output() {
    static Output instance;
    return instance;
}

void write_locked(std::string_view bytes, bool add_line_break) {
    Output& out = output();
    std::lock_guard<std::mutex> lock(out.mutex);
    if (!add_line_break) {
        out.sink(bytes);
        return;
    }
    std::string line;
    line.reserve(bytes.size() + 1);
    line.append(bytes.data(), bytes.size());
    line.push_back('\n');
    out.sink(line);
}

}  // namespace

void write_line(std::string_view line) { write_locked(line, true); }

void write_raw(std::string_view bytes) { write_locked(bytes, false); }

void write_to_standard_output(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

Sink set_sink(Sink sink) {
    Output& out = output();
    std::lock_guard<std::mutex> lock(out.mutex);
    Sink previous = std::move(out.sink);
    out.sink = sink ? std::move(sink) : Sink(write_to_standard_output);
    return previous;
}

}  // namespace diag
