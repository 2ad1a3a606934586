#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "common/local_time.h"
#include "common/log_file_system.h"
#include "common/throttled_lines.h"

// Which folder keeps talvero.log, and the diagnostic output's tee into it, which holds back the
// keyed lines that come in floods.

// The name of the file that keeps the diagnostic lines (see log_file.h).
inline constexpr char kLogFileName[] = "talvero.log";

// Keeps the diagnostic output also in talvero.log, in the first of `folders` (UTF-8, tried in
// order, each made where missing) where the file opens: every later call goes to the file and
// then to `first` (which should never wait long: the output's lock is held meanwhile), but the
// file keeps a keyed line (diag::write_keyed_line) only when no line of its key was kept within
// the minute before (`held_clock` tells the time). Those held back are counted in the key's next
// line kept, or in a line of their own with the first call after the minute.
// When none opens, later calls go to `first` alone, and the first of them is one line naming the
// folders. Returns the file's path, or nothing. Call before threads start.
std::string keep_diagnostic_log(
    const std::vector<std::string>& folders, std::shared_ptr<LogFileSystem> files, LocalClock clock,
    std::function<void(std::string_view bytes)> first =
        [](std::string_view bytes) { diag::write_to_standard_output(bytes); },
    std::function<ThrottledLines::Clock::time_point()> held_clock = ThrottledLines::Clock::now);
