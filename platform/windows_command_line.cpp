#include "platform/windows_command_line.h"

#include <cstddef>

namespace {

// The program name is read up to the next blank, or between quotes without any escapes.
void append_program(std::string& line, const std::string& program) {
    if (!program.empty() && program.find_first_of(" \t") == std::string::npos) {
        line += program;
        return;
    }
    line += '"';
    line += program;
    line += '"';
}

void append_argument(std::string& line, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n backslashes become n, and one more makes the quote literal.
            line.append(2 * backslashes + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // Backslashes before the closing quote are doubled so it still closes.
    line.append(2 * backslashes, '\\');
    line += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            append_program(line, argv[i]);
        } else {
            line += ' ';
            append_argument(line, argv[i]);
        }
    }
    return line;
}
