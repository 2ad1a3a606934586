#include "platform/open_files_limit.h"

// Windows has no per-process limit of open handles to raise: its kernel allows 2^24 handles per
// process, and memory runs out first ("Kernel Objects" in Microsoft's documentation).
std::optional<std::string> raise_open_files_limit() { return std::nullopt; }
