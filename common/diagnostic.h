#pragma once

#include <functional>
#include <string_view>

// The diagnostic output: plain lines, no level, time stamp or prefix, on standard output unless a
// test has set another sink. Safe from any thread; a call's bytes never interleave with another's
// and are flushed at once.
namespace diag {

// Writes `line` followed by a line break.
void write_line(std::string_view line);

// Writes `line` followed by a line break, as one of a kind that can come in floods; `key` names
// the kind and its source (a relay's address and what befell it). Standard output gets every such
// line; talvero.log keeps at most one a minute per key (see keep_diagnostic_log).
void write_keyed_line(std::string_view key, std::string_view line);

// Writes `bytes` as they are (another program's output passed through).
void write_raw(std::string_view bytes);

// Receives each call's whole bytes and its key (empty but for write_keyed_line), one call at a
// time (never two at once).
using Sink = std::function<void(std::string_view bytes, std::string_view key)>;

// The program's output and the default sink: standard output, flushed after every call,
// whatever the call's key.
void write_to_standard_output(std::string_view bytes, std::string_view key = {});

// Sends every later call's bytes to `sink` (an empty one: standard output) and returns the sink
// it replaces. Once it returns, the replaced sink is called no more.
Sink set_sink(Sink sink);

}  // namespace diag
