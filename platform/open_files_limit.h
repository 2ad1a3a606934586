#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Raises this process's soft limit of open files to its hard limit (each attached phone holds
// about seven descriptors) and keeps the one it had for the programs the process runner starts.
// Nothing when raised or already there (always on Windows, which has no such limit); otherwise
// the diagnostic line that says why not. Call once, at start, before any thread.
[[nodiscard]] std::optional<std::string> raise_open_files_limit();

// POSIX: the soft open-files limit every program this process starts gets, whatever this
// process's own: the soft limit it had when raise_open_files_limit ran (its present one if that
// never ran), at most 1024, since adb's server uses select(), which fails past descriptor 1023.
// Nothing on Windows, or when the limit can't be read; the children then inherit this process's.
[[nodiscard]] std::optional<std::uint64_t> children_open_files_limit();
