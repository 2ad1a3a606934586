#pragma once

#include <string_view>

// The diagnostic output: plain lines on standard output, no level, time stamp or prefix.
// Safe from any thread; a call's bytes never interleave with another's and are flushed at once.
namespace diag {

// Writes `line` followed by a line break.
void write_line(std::string_view line);

// Writes `bytes` as they are (another program's output passed through).
void write_raw(std::string_view bytes);

}  // namespace diag
