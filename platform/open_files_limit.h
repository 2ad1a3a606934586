#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Raises this process's soft limit of open files to its hard limit (each attached phone holds
// about seven descriptors) and keeps the one it had for the programs the process runner starts.
// Nothing when raised or already there (always on Windows, which has no such limit); otherwise
// the diagnostic line that says why not. Call once, at start, before any thread.
std::optional<std::string> raise_open_files_limit();

// POSIX: the soft open-files limit the programs this process starts get, the one it had before
// raise_open_files_limit raised it (adb's server uses select(), which fails past descriptor
// 1023); nothing when not raised, and they inherit this process's own.
std::optional<std::uint64_t> children_open_files_limit();
