#include "platform/process_runner.h"

#include <filesystem>
#include <system_error>
#include <utility>

ProcessRunner::ProcessRunner(std::chrono::milliseconds time_limit,
                             std::function<Clock::time_point()> now)
    : m_time_limit(time_limit), m_now(std::move(now)) {}

// A missing or blocked adb fails every command the same way, many a minute: one line a minute
// tells it, and the next one counts those held back meanwhile.
// A path is named in full, so that the line says which folder was looked in.
void ProcessRunner::report_start_failure(const std::string& program, const std::string& reason) {
    const std::filesystem::path path = std::filesystem::u8path(program);
    std::error_code error;
    const std::filesystem::path full =
        path.has_parent_path() ? std::filesystem::absolute(path, error) : path;
    const std::string named = error ? program : full.u8string();
    std::lock_guard<std::mutex> lock(m_start_failures_mutex);
    m_start_failures.write(program, "Cannot start " + named + ": " + reason, m_now());
}

std::string time_limit_line(const std::vector<std::string>& argv,
                            std::chrono::milliseconds time_limit) {
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
    return "Command ended after its time limit of " + std::to_string(time_limit.count()) +
           " ms: " + command;
}
