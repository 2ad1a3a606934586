#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// A program started to outlive this one, as a server is (adb's), its output in a log file.
class DetachedProcess {
  public:
    struct Ending;  // how its end is learnt: each platform's own

    DetachedProcess(std::uint64_t id, std::shared_ptr<Ending> ending)
        : m_id(id), m_ending(std::move(ending)) {}

    // Its process id.
    std::uint64_t id() const { return m_id; }

    // Its exit code once it has ended (POSIX: 128 + the signal's number when a signal ended it);
    // nothing while it runs. Dropping this object leaves the process running.
    [[nodiscard]] std::optional<std::uint32_t> exit_code() const;

  private:
    std::uint64_t m_id;
    std::shared_ptr<Ending> m_ending;
};

// Starts `argv` detached, never through a shell: argv[0] with a path separator is taken as it is
// (relative to the working directory), a bare name is looked up as the process runner does. Its
// input is the null device, its output and error go to the file `log_path`, truncated first; it
// inherits nothing else. POSIX: in a session of its own, every signal at its default and an empty
// signal mask, the soft open-files limit of children_open_files_limit(); a thread of this process
// reaps it when it ends (no zombie; a program that fails to start costs no thread), and it
// outlives this process. Windows: without a console (DETACHED_PROCESS) in a process group of its
// own, inheriting only the null device's and the log's handles. The process, or the reason it
// could not be started (the system's words).
[[nodiscard]] std::variant<DetachedProcess, std::string> start_detached_process(
    const std::vector<std::string>& argv, const std::string& log_path);
