#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a Windows exit code says when it is a status code of the system (a DLL not found, a
// crash) rather than a program's own: the words for a diagnostic line, e.g. "a DLL it needs was
// not found". Nothing for an ordinary exit code (0, 1, 255, -1, ...). `program` is the path the
// program was started by: for adb the words name the DLLs that belong beside it. Pure, any system.
[[nodiscard]] std::optional<std::string> windows_exit_status_meaning(const std::string& program,
                                                                     std::uint32_t exit_code);

// The exit code as Windows tools show a status: "0xC0000135".
[[nodiscard]] std::string windows_exit_code_text(std::uint32_t exit_code);
