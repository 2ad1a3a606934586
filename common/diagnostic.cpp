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

void write_locked(std::string_view bytes, std::string_view key) {
    Output& out = output();
    std::lock_guard<std::mutex> lock(out.mutex);
    out.sink(bytes, key);
}

std::string with_line_break(std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line.data(), line.size());
    bytes.push_back('\n');
    return bytes;
}

}  // namespace

void write_line(std::string_view line) { write_locked(with_line_break(line), {}); }

void write_keyed_line(std::string_view key, std::string_view line) {
    write_locked(with_line_break(line), key);
}

void write_raw(std::string_view bytes) { write_locked(bytes, {}); }

void write_to_standard_output(std::string_view bytes, std::string_view) {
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
