#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a crash of the program itself leaves: one line in talvero.log and a minidump beside it.
// The unhandled-exception filter is Windows' (crash_report_win.cpp); elsewhere nothing is set up
// (crash_report_posix.cpp).

// How many crash dumps are kept beside the log: the newest, a few MB at most each.
inline constexpr std::size_t kCrashDumpsKept = 3;

// Windows: every death this program can see leaves one line in the log at `log_path`
// (crash_line) and a minidump named crash_dump_name beside it, keeping the newest
// kCrashDumpsKept: an exception that nothing handles, std::terminate (a C++ exception nothing
// caught, or a pure virtual call), abort() (without its message box) and an invalid parameter to
// the C run-time. Both are written by a second process of this program, started here and waiting
// for the crash (run_crash_writer_if_asked). After that a structured exception goes on to Windows
// Error Reporting without its dialog (WerSetFlags), the others end the process with exit code 3.
// `log_path` empty: only abort()'s box is turned off. Elsewhere nothing. Call once, early in main.
void report_crashes(const std::string& log_path, const std::string& version);

// When this process was started by report_crashes as another's crash writer, waits for that
// program's crash or end, writes the dump and the line of a crash, and returns the exit code to
// end with; otherwise nothing. Elsewhere nothing. Call first in main.
[[nodiscard]] std::optional<int> run_crash_writer_if_asked(int argc, char* argv[]);

// The codes the line and the dump give deaths that are not structured exceptions.
inline constexpr std::uint32_t kTerminateCode = 0xE0000001;
inline constexpr std::uint32_t kAbortCode = 0x40000015;  // STATUS_FATAL_APP_EXIT, as abort()'s
inline constexpr std::uint32_t kInvalidParameterCode = 0xC0000417;  // STATUS_INVALID_CRUNTIME_...
inline constexpr std::uint32_t kPureCallCode = 0xE0000002;

// What a crash writer is given at its start: the values of the handles it inherits (the crash's
// event, the event it sets when it is done, the crashed program's process) and the address of the
// crash's hand-off in the crashed program.
struct CrashWriterStart {
    std::uint64_t crashed_event = 0;
    std::uint64_t written_event = 0;
    std::uint64_t program = 0;
    std::uint64_t handoff = 0;
};

// The arguments after the program's path that start a crash writer. Pure.
std::vector<std::string> crash_writer_arguments(const CrashWriterStart& start);

// What crash_writer_arguments made, from the arguments after the program's path; nothing when
// they are not exactly that. Pure.
std::optional<CrashWriterStart> read_crash_writer_arguments(
    const std::vector<std::string>& arguments);

// The crash's line, e.g. "TALVERO 1.4.0 crashed: exception 0xC0000005 at 0x00007FF6A1B21234
// (TALVERO.exe+0x1234); dump talvero-crash-....dmp (send it with talvero.log)"; the codes above
// are named ("crashed: abort() (0x40000015) at ..."). `module` empty when the address is in
// none; `dump` empty when none was written. Pure.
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
