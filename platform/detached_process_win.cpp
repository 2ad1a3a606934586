// The Windows detached start (see detached_process.h).
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "common/diagnostic.h"
#include "platform/child_handles_win.h"
#include "platform/detached_process.h"
#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

// The process's handle, kept while its starter follows it (to learn its exit code).
struct DetachedProcess::Ending {
    Handle process;
};

std::optional<std::uint32_t> DetachedProcess::exit_code() const {
    if (WaitForSingleObject(m_ending->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(m_ending->process.get(), &code)) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

namespace {

// The log for the child's output and error, inheritable, truncated (CREATE_ALWAYS). Others may
// read it meanwhile, and rename or delete it (the file then goes once the server has ended).
[[nodiscard]] Handle open_log(const std::string& path) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    return Handle(CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::variant<DetachedProcess, std::string> start_detached_process(
    const std::vector<std::string>& argv, const std::string& log_path) {
    if (argv.empty() || argv[0].empty()) return std::string("no program named");
    Handle null_device = open_null_device();
    if (!null_device)
        return "the null device can't be opened: " + windows_error_text(GetLastError());
    Handle log = open_log(log_path);
    if (!log) {
        return "its log " + log_path + " can't be opened: " + windows_error_text(GetLastError());
    }
    // The child inherits these two handles and no other inheritable one of this process.
    InheritedHandleList handle_list({null_device.get(), log.get()});
    if (handle_list.get() == nullptr)
        return "no handle list for it: " + windows_error_text(GetLastError());

    STARTUPINFOEXW startup =
        startup_with_handles(null_device.get(), log.get(), log.get(), handle_list);

    // As the process runner: a program path is taken relative to the working directory, never
    // searched for; a bare name is searched for as the system does.
    const bool has_path = argv[0].find_first_of("\\/") != std::string::npos;
    const std::wstring program = has_path ? to_utf16(argv[0]) : std::wstring{};
    std::wstring command_line = to_utf16(windows_command_line(argv));
    if (command_line.empty()) return std::string("a command line Windows can't take");

    // DETACHED_PROCESS: no console, neither this program's (with --console) nor a new one
    // (CREATE_NO_WINDOW would be ignored beside it). CREATE_NEW_PROCESS_GROUP: Ctrl+C and
    // Ctrl+Break typed in a console never reach it. It keeps this process's error mode, so a
    // missing DLL fails it without a dialog; a crash ends it in its job (run_in_crash_ending_job).
    // CREATE_SUSPENDED: it joins that job before it runs.
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED |
                        EXTENDED_STARTUPINFO_PRESENT;
    // Started in a job by its launcher (a terminal, Task Scheduler), this program breaks the
    // server away where that job allows it (JOB_OBJECT_LIMIT_BREAKAWAY_OK), since the launcher's
    // job may end its processes with it; where it doesn't, CreateProcessW refuses the flag and the
    // server starts in that job.
    BOOL in_job = FALSE;
    const bool break_away = IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job;
    PROCESS_INFORMATION started{};
    auto start = [&](DWORD extra) {
        return CreateProcessW(has_path ? program.c_str() : nullptr, &command_line[0], nullptr,
                              nullptr, TRUE, flags | extra, nullptr, nullptr, &startup.StartupInfo,
                              &started);
    };
    BOOL created = start(break_away ? CREATE_BREAKAWAY_FROM_JOB : 0);
    if (!created && break_away && GetLastError() == ERROR_ACCESS_DENIED) created = start(0);
    if (!created) return windows_error_text(GetLastError());
    const std::string job_failure = run_in_crash_ending_job(started);
    if (!job_failure.empty())
        diag::write_line("A crash of " + argv[0] +
                         " may wait for Windows Error Reporting: " + job_failure);
    CloseHandle(started.hThread);
    auto ending = std::make_shared<DetachedProcess::Ending>();
    ending->process = Handle(started.hProcess);
    return DetachedProcess(started.dwProcessId, std::move(ending));
}
