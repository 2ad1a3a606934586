#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/diagnostic.h"
#include "common/local_time.h"
#include "common/log_file_system.h"

// The name of the file that keeps the diagnostic lines (see log_file.h).
inline constexpr char kLogFileName[] = "talvero.log";

// Keeps the diagnostic output also in talvero.log, in the first of `folders` (UTF-8, tried in
// order, each made where missing) where the file opens: every later call goes to `first` and
// then to the file. When none opens, later calls go to `first` alone, and the first of them is
// one line naming the folders. Returns the file's path, or nothing. Call before threads start.
std::string keep_diagnostic_log(const std::vector<std::string>& folders,
                                std::shared_ptr<LogFileSystem> files, LocalClock clock,
                                diag::Sink first = diag::write_to_standard_output);
