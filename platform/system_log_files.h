#pragma once

#include <memory>

#include "common/log_file_system.h"

// The real file system for the log file. POSIX (system_log_files_posix.cpp): open with O_APPEND
// and O_CLOEXEC, so each append is one write at the end, and no child inherits the file.
// Windows (system_log_files_win.cpp): CreateFileW with FILE_APPEND_DATA alone, for the same
// whole appends across processes, sharing read, write and delete so that another instance can
// rename the file; not inheritable. The instances take turns on a mutex named after the file, as
// Wine and some network shares don't append in one step.
[[nodiscard]] std::shared_ptr<LogFileSystem> system_log_files();
