#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/throttled_lines.h"
#include "platform/command_runner.h"

// The command runner of the real system: vfork and execve on POSIX, with a soft open-files limit
// of at most 1024 (children_open_files_limit), CreateProcessW without a console window on
// Windows. argv[0] without a path separator is looked up in the search path; with one it
// is taken as is, relative to the working directory. The child inherits only its own standard
// streams: on POSIX it closes every other descriptor before the program starts (and every
// descriptor this program opens is close-on-exec anyway); on Windows only its pipe and the NUL
// device handles are inheritable by it. One instance serves every thread. Each system's start
// and wait are in process_runner_posix.cpp and process_runner_win.cpp; the lines for a program
// that can't be started or that ends with a Windows status code, in process_runner.cpp.
class ProcessRunner : public CommandRunner {
  public:
    using Clock = ThrottledLines::Clock;

    // A program still running after `time_limit` is killed and reaped, with a diagnostic line,
    // and what it wrote until then counts as its output: one hung adb can't hold up the others.
    // `now` is the clock of the lines about programs that can't be started.
    explicit ProcessRunner(std::chrono::milliseconds time_limit = std::chrono::seconds(30),
                           std::function<Clock::time_point()> now = Clock::now);

    // See CommandRunner::run. PassThrough writes the whole output to the diagnostic output in one
    // piece when the program has ended, so that replies of concurrent commands never interleave.
    // A program that can't be started gives a diagnostic line with its full path and the
    // system's reason, at most one a minute per program (with the count of those held back). On
    // Windows a program that ends with a status code of the system (a DLL not found, a crash)
    // gives a line with its full path and what the code means, throttled the same way.
    std::string run(const std::vector<std::string>& argv, OutputMode mode) override;

    // See CommandRunner::start_detached. A program that can't be started (or whose log can't be
    // opened) gives the same throttled line as run(); on Windows one that ends with a status code
    // of the system, seen through running(), gives the same line as run() too.
    [[nodiscard]] std::unique_ptr<DetachedChild> start_detached(
        const std::vector<std::string>& argv, const std::string& log_path) override;

  private:
    void report_start_failure(const std::string& program, const std::string& reason);
    void report_exit_code(const std::string& program, std::uint32_t exit_code);
    void write_throttled(const std::string& key, const std::string& line);

    std::chrono::milliseconds m_time_limit;
    std::function<Clock::time_point()> m_now;
    std::mutex m_throttled_mutex;
    ThrottledLines m_throttled;  // lines about programs, guarded by m_throttled_mutex
};

// `program` as the lines about programs name it: in full when it has a path (so that a line says
// which folder was looked in), as it is when it is a bare name.
[[nodiscard]] std::string program_named_in_full(const std::string& program);

// The diagnostic line for a program ended at its time limit.
[[nodiscard]] std::string time_limit_line(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds time_limit);
