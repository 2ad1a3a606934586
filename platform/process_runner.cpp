#include "platform/process_runner.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/detached_process.h"
#include "platform/windows_exit_status.h"

ProcessRunner::ProcessRunner(std::chrono::milliseconds time_limit,
                             std::function<Clock::time_point()> now)
    : m_time_limit(time_limit), m_now(std::move(now)) {}

std::string program_named_in_full(const std::string& program) {
    const std::filesystem::path path = std::filesystem::u8path(program);
    std::error_code error;
    const std::filesystem::path full =
        path.has_parent_path() ? std::filesystem::absolute(path, error) : path;
    return error ? program : full.u8string();
}

// A missing, blocked or broken adb fails every command the same way, many a minute: one line a
// minute tells it, and the next one counts those held back meanwhile.
void ProcessRunner::write_throttled(const std::string& key, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_throttled_mutex);
    m_throttled.write(key, line, m_now());
}

void ProcessRunner::report_start_failure(const std::string& program, const std::string& reason) {
    write_throttled(program, "Cannot start " + program_named_in_full(program) + ": " + reason);
}

// Windows starts a program whose DLL is missing and only its loader fails it, with a status code
// as exit code: that code is all that tells why every adb command does nothing.
void ProcessRunner::report_exit_code(const std::string& program, std::uint32_t exit_code) {
    const auto meaning = windows_exit_status_meaning(program, exit_code);
    if (!meaning) return;
    write_throttled("ended " + program, program_named_in_full(program) + " ended with " +
                                            windows_exit_code_text(exit_code) + ": " + *meaning);
}

std::string time_limit_line(const std::vector<std::string>& argv,
                            std::chrono::milliseconds time_limit) {
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
    return "Command ended after its time limit of " + std::to_string(time_limit.count()) +
           " ms: " + command;
}

namespace {

// A started program followed until its end is seen, which is then reported once.
class FollowedChild : public DetachedChild {
  public:
    FollowedChild(DetachedProcess process, std::function<void(std::uint32_t)> report_end)
        : m_process(std::move(process)), m_report_end(std::move(report_end)) {}

    bool running() override {
        if (m_ended) return false;
        const auto code = m_process.exit_code();
        if (!code) return true;
        m_ended = true;
        m_report_end(*code);
        return false;
    }

  private:
    DetachedProcess m_process;
    std::function<void(std::uint32_t)> m_report_end;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<DetachedChild> ProcessRunner::start_detached(const std::vector<std::string>& argv,
                                                             const std::string& log_path) {
    if (argv.empty()) return nullptr;
    auto started = start_detached_process(argv, log_path);
    if (const auto* reason = std::get_if<std::string>(&started)) {
        report_start_failure(argv[0], *reason);
        return nullptr;
    }
    // Only a Windows status code has words (windows_exit_status_meaning): a POSIX exit code
    // never looks like one.
    return std::make_unique<FollowedChild>(
        std::move(std::get<DetachedProcess>(started)),
        [this, program = argv[0]](std::uint32_t code) { report_exit_code(program, code); });
}
