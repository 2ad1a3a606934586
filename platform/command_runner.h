#pragma once

#include <memory>
#include <string>
#include <vector>

// What happens to a child's standard output.
enum class OutputMode {
    Capture,      // read whole and returned
    PassThrough,  // written to the diagnostic output
    Discard,
};

// A program started to outlive this one, as far as its starter follows it.
class DetachedChild {
  public:
    virtual ~DetachedChild() = default;
    // Whether it still runs. Once it is seen to have ended, any line its end calls for (a
    // Windows status code) has been written. Dropping the object leaves the program running.
    [[nodiscard]] virtual bool running() = 0;
};

// Runs a program with an argument list, never through a shell. argv[0] is the program's path.
// The child gets no input and its error output is discarded; the call waits for it to end and
// ignores its exit code. A program that can't start yields empty output. Safe from any thread.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    // Returns the captured output in Capture mode, an empty string otherwise.
    virtual std::string run(const std::vector<std::string>& argv, OutputMode mode) = 0;

    // Starts argv detached (platform/detached_process.h): it outlives this program, its output
    // and error in the file `log_path` (truncated), its input the null device, and the call
    // returns at once. Nothing when it could not be started.
    [[nodiscard]] virtual std::unique_ptr<DetachedChild> start_detached(
        const std::vector<std::string>& argv, const std::string& log_path) = 0;
};
