#pragma once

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
    // See CommandRunner::run. PassThrough writes the whole output to the diagnostic output in one
    // piece when the program has ended, so that replies of concurrent commands never interleave.
    std::string run(const std::vector<std::string>& argv, OutputMode mode) override;
};
