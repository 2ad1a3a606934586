#pragma once

#include <functional>
#include <string_view>

// The diagnostic output: plain lines, no level, time stamp or prefix, on standard output unless a
// test has set another sink. Safe from any thread; a call's bytes never interleave with another's
// and are flushed at once.
namespace diag {

// Writes `line` followed by a line break.
void write_line(std::string_view line);

// Writes `bytes` as they are (another program's output passed through).
void write_raw(std::string_view bytes);

// Receives each call's whole bytes, one call at a time (never two at once).
using Sink = std::function<void(std::string_view bytes)>;

// The program's sink and the default: standard output, flushed after every call.
void write_to_standard_output(std::string_view bytes);

// Sends every later call's bytes to `sink` (an empty one: standard output) and returns the sink
// it replaces. Once it returns, the replaced sink is called no more.
Sink set_sink(Sink sink);

}  // namespace diag
