#include <windows.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostic.h"
#include "platform/child_handles_win.h"
#include "platform/process_runner.h"
#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

namespace {

// The read end stays with this process only; the write end is for the child.
[[nodiscard]] bool open_output_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read_handle = nullptr;
    HANDLE write_handle = nullptr;
    if (!CreatePipe(&read_handle, &write_handle, &attributes, 0)) return false;
    read_end = Handle(read_handle);
    write_end = Handle(write_handle);
    return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for a wait, at least 0.
DWORD milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left < 0x7fffffff ? left : 0x7fffffff);
}

// Reads the pipe until every writer has closed it or `deadline` passes; false on the deadline.
// An anonymous pipe has no timed read: what is waiting is looked at, and between looks the wait
// is on the process while it runs, at most 10 ms at a time (a pipe whose writer ended breaks at
// once). An ended process's handle stays signalled, so a wait on it returns at once: a writer
// it left behind (a grandchild that inherited the pipe) is then waited for in sleeps of 50 ms.
[[nodiscard]] bool read_until_end(HANDLE pipe, HANDLE process, Clock::time_point deadline,
                                  std::string& output) {
    char buffer[65536];
    bool running = true;
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return true;
        if (waiting > 0) {
            DWORD got = 0;
            const DWORD wanted = waiting < sizeof buffer ? waiting : DWORD{sizeof buffer};
            if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) return true;
            output.append(buffer, got);
            continue;
        }
        const DWORD left = milliseconds_until(deadline);
        if (left == 0) return false;
        if (running) {
            running = WaitForSingleObject(process, left < 10 ? left : 10) == WAIT_TIMEOUT;
        } else {
            Sleep(left < 50 ? left : 50);
        }
    }
}

}  // namespace

std::string ProcessRunner::run(const std::vector<std::string>& argv, OutputMode mode) {
    if (argv.empty()) return {};

    Handle null_device = open_null_device();
    if (!null_device) return {};
    Handle read_end;
    Handle write_end;
    if (mode != OutputMode::Discard && !open_output_pipe(read_end, write_end)) return {};

    std::vector<HANDLE> child_handles{null_device.get()};
    if (write_end) child_handles.push_back(write_end.get());
    InheritedHandleList handle_list(child_handles);
    if (handle_list.get() == nullptr) return {};

    STARTUPINFOEXW startup =
        startup_with_handles(null_device.get(), write_end ? write_end.get() : null_device.get(),
                             null_device.get(), handle_list);

    // A program path is taken relative to the working directory, never searched for; a bare
    // name is searched for as the system does.
    const bool has_path = argv[0].find_first_of("\\/") != std::string::npos;
    const std::wstring program = has_path ? to_utf16(argv[0]) : std::wstring{};
    std::wstring command_line = to_utf16(windows_command_line(argv));
    if (command_line.empty()) return {};

    PROCESS_INFORMATION started{};
    if (!CreateProcessW(has_path ? program.c_str() : nullptr, &command_line[0], nullptr, nullptr,
                        TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
        report_start_failure(argv[0], windows_error_text(GetLastError()));
        return {};  // missing or not startable
    }
    // As adb's server: a crash ends the child at once instead of holding this command.
    if (std::string failure = run_in_crash_ending_job(started); !failure.empty())
        diag::write_line("A crash of " + argv[0] +
                         " may wait for Windows Error Reporting: " + failure);
    Handle process(started.hProcess);
    CloseHandle(started.hThread);  // only the process is waited for

    const Clock::time_point deadline = Clock::now() + m_time_limit;
    std::string output;
    bool in_time = true;
    if (read_end) {
        write_end.reset();  // only the child's copy keeps the pipe open now
        in_time = read_until_end(read_end.get(), process.get(), deadline, output);
        read_end.reset();
    }
    if (!in_time ||
        WaitForSingleObject(process.get(), milliseconds_until(deadline)) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        // Termination is asynchronous; it is done once the process handle is signalled.
        WaitForSingleObject(process.get(), 10000);
        diag::write_line(time_limit_line(argv, m_time_limit));
    } else if (DWORD exit_code = 0; GetExitCodeProcess(process.get(), &exit_code)) {
        report_exit_code(argv[0], exit_code);
    }

    if (mode == OutputMode::PassThrough) {
        if (!output.empty()) diag::write_raw(output);
        return {};
    }
    return output;  // empty in Discard mode
}
