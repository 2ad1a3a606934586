#pragma once

#include <string>
#include <vector>

// The Windows command line (UTF-8) that CommandLineToArgvW and the C runtime split back into
// exactly `argv`. argv[0] is a program path, which holds no quote: it is only put in quotes when
// it is empty or holds a blank. Every other word is quoted when empty or holding a blank, tab,
// line break or quote, with backslashes doubled where they come before a quote.
[[nodiscard]] std::string windows_command_line(const std::vector<std::string>& argv);
