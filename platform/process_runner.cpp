#include "platform/process_runner.h"

ProcessRunner::ProcessRunner(std::chrono::milliseconds time_limit) : m_time_limit(time_limit) {}

std::string time_limit_line(const std::vector<std::string>& argv,
                            std::chrono::milliseconds time_limit) {
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
    return "Command ended after its time limit of " + std::to_string(time_limit.count()) +
           " ms: " + command;
}
