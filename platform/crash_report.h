#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a crash of the program itself leaves: one line in talvero.log and a minidump beside it.
// The unhandled-exception filter is Windows' (crash_report_win.cpp); elsewhere nothing is set up
// (crash_report_posix.cpp).

// How many crash dumps are kept beside the log: the newest, a few MB at most each.
inline constexpr std::size_t kCrashDumpsKept = 3;

// Windows: an exception that nothing handles writes one line to the log at `log_path`
// (crash_line) and a minidump (MiniDumpWriteDump) named crash_dump_name beside it, keeping the
// newest kCrashDumpsKept; then Windows Error Reporting goes on, without its dialog (WerSetFlags),
// and ends the process. `log_path` empty: nothing is set up. Elsewhere nothing. Call once, early
// in main.
void report_crashes(const std::string& log_path, const std::string& version);

// The crash's line, e.g. "TALVERO 1.4.0 crashed: exception 0xC0000005 at 0x00007FF6A1B21234
// (TALVERO.exe+0x1234); dump talvero-crash-....dmp (send it with talvero.log)". `module` empty
// when the address is in none; `dump` empty when none was written. Pure.
[[nodiscard]] std::string crash_line(const std::string& version, std::uint32_t code,
                                     std::uint64_t address, const std::string& module,
                                     std::uint64_t offset, const std::string& dump);

// The dump's file name for a crash at the given local time:
// "talvero-crash-YYYYMMDD-HHMMSS-PID.dmp", so that names sort by time. Pure.
[[nodiscard]] std::string crash_dump_name(int year, int month, int day, int hour, int minute,
                                          int second, std::uint32_t process_id);

// Of the file names in the log's folder, the crash dumps to delete before a new one is written
// so that `kept` remain with it: the oldest by name; other files never. Pure.
[[nodiscard]] std::vector<std::string> crash_dumps_to_remove(std::vector<std::string> names,
                                                             std::size_t kept);
