#include "platform/process_runner.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/windows_exit_status.h"

ProcessRunner::ProcessRunner(std::chrono::milliseconds time_limit,
                             std::function<Clock::time_point()> now)
    : m_time_limit(time_limit), m_now(std::move(now)) {}

namespace {

// A path is named in full, so that a line says which folder was looked in.
std::string named_in_full(const std::string& program) {
    const std::filesystem::path path = std::filesystem::u8path(program);
    std::error_code error;
    const std::filesystem::path full =
        path.has_parent_path() ? std::filesystem::absolute(path, error) : path;
    return error ? program : full.u8string();
}

}  // namespace

// A missing, blocked or broken adb fails every command the same way, many a minute: one line a
// minute tells it, and the next one counts those held back meanwhile.
void ProcessRunner::write_throttled(const std::string& key, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_throttled_mutex);
    m_throttled.write(key, line, m_now());
}

void ProcessRunner::report_start_failure(const std::string& program, const std::string& reason) {
    write_throttled(program, "Cannot start " + named_in_full(program) + ": " + reason);
}

// Windows starts a program whose DLL is missing and only its loader fails it, with a status code
// as exit code: that code is all that tells why every adb command does nothing.
void ProcessRunner::report_exit_code(const std::string& program, std::uint32_t exit_code) {
    const auto meaning = windows_exit_status_meaning(program, exit_code);
    if (!meaning) return;
    write_throttled("ended " + program, named_in_full(program) + " ended with " +
                                            windows_exit_code_text(exit_code) + ": " + *meaning);
}

std::string time_limit_line(const std::vector<std::string>& argv,
                            std::chrono::milliseconds time_limit) {
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
    return "Command ended after its time limit of " + std::to_string(time_limit.count()) +
           " ms: " + command;
}
