#pragma once

#include <string>
#include <vector>

// What happens to a child's standard output.
enum class OutputMode {
    Capture,      // read whole and returned
    PassThrough,  // written to the diagnostic output
    Discard,
};

// Runs a program with an argument list, never through a shell. argv[0] is the program's path.
// The child gets no input and its error output is discarded; the call waits for it to end and
// ignores its exit code. A program that can't start yields empty output. Safe from any thread.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    // Returns the captured output in Capture mode, an empty string otherwise.
    virtual std::string run(const std::vector<std::string>& argv, OutputMode mode) = 0;
};
