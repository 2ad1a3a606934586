#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/command_runner.h"

// The command runner of the real system: posix_spawn on POSIX, CreateProcessW without a console
// window on Windows. argv[0] without a path separator is looked up in the search path; with one it
// is taken as is, relative to the working directory. The child inherits only its own standard
// streams: on POSIX it closes every other descriptor before the program starts (and every
// descriptor this program opens is close-on-exec anyway); on Windows only its pipe and the NUL
// device handles are inheritable by it. Stateless, so one instance serves every thread.
class ProcessRunner : public CommandRunner {
  public:
    // A program still running after `time_limit` is killed and reaped, with a diagnostic line,
    // and what it wrote until then counts as its output: one hung adb can't hold up the others.
    explicit ProcessRunner(std::chrono::milliseconds time_limit = std::chrono::seconds(30));

    // See CommandRunner::run. PassThrough writes the whole output to the diagnostic output in one
    // piece when the program has ended, so that replies of concurrent commands never interleave.
    std::string run(const std::vector<std::string>& argv, OutputMode mode) override;

  private:
    std::chrono::milliseconds m_time_limit;
};

// The diagnostic line for a program ended at its time limit.
std::string time_limit_line(const std::vector<std::string>& argv,
                            std::chrono::milliseconds time_limit);
