// The crashed program's side of the crash report (see crash_report.h): every way it can die that
// it sees is handed, as a structured exception, to a writer process started here at launch.
//
// Why a second process: MiniDumpWriteDump "should be called from a separate process if at all
// possible" (its page): in the crashed process it allocates and takes the loader's lock, and a
// thread that crashed holding the heap's or the loader's lock would leave no dump, no line and a
// window frozen for the writer's limit; a file's path alone is put through the heap by
// CreateFileW. So the crashed thread does nothing but fill in static storage prepared at start,
// set an event and wait: the writer, a second copy of this executable started at launch, reads
// the crash from this process's memory and writes the dump, the module's name and the line.
// clang-format off
#include <windows.h>
// clang-format on

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/child_handles_win.h"
#include "platform/crash_handoff_win.h"
#include "platform/crash_report.h"
#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

namespace {

// WerSetFlags' flag that hides the report's dialog but keeps the report (newer werapi.h only).
constexpr DWORD kWerNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI

// How long a crashing thread waits for the line and the dump; Windows Error Reporting then goes
// on, or the process ends, whatever happened to them.
constexpr DWORD kWriteLimitMs = 60000;

// The exit code of a death that is not a structured exception, as abort()'s.
constexpr UINT kDeathExitCode = 3;

// A function of a module this process has loaded (kernel32.dll, the C run-time), or null; looked
// up at start.
template <typename Function>
Function loaded_function(const wchar_t* module_name, const char* name) {
    const HMODULE module = GetModuleHandleW(module_name);
    if (module == nullptr) return nullptr;
    const FARPROC found = GetProcAddress(module, name);
    Function function = nullptr;
    static_assert(sizeof function == sizeof found);
    if (found != nullptr) std::memcpy(&function, &found, sizeof function);
    return function;
}

// WerSetFlags, in kernel32.dll since Vista: MinGW's werapi.h does not compile on its own.
void hide_error_reporting_dialog() {
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    if (const auto set_flags = loaded_function<SetFlags>(L"kernel32.dll", "WerSetFlags"))
        set_flags(kWerNoUi);
}

// abort() in a GUI program shows a message box before it raises SIGABRT ("abort calls the
// Windows MessageBox function", abort's page), which would hold the relays' ports until someone
// clicks it: its message goes to standard error instead (_set_error_mode, which msvcrt has), and
// where the run-time has _set_abort_behavior (msvcrt.dll lacks it), neither the message nor its
// own fault report.
void turn_off_abort_box() {
    _set_error_mode(_OUT_TO_STDERR);
    using SetAbortBehavior = unsigned int(__cdecl*)(unsigned int, unsigned int);
    constexpr unsigned int kWriteAbortMessage = 0x1;  // _WRITE_ABORT_MSG
    constexpr unsigned int kCallReportFault = 0x2;    // _CALL_REPORTFAULT
    for (const wchar_t* runtime : {L"msvcrt.dll", L"ucrtbase.dll"}) {
        if (const auto set = loaded_function<SetAbortBehavior>(runtime, "_set_abort_behavior"))
            set(0, kWriteAbortMessage | kCallReportFault);
    }
}

CrashHandoff g_handoff;  // read by the writer from this process's memory
HANDLE g_crashed_event = nullptr;
HANDLE g_written_event = nullptr;
HANDLE g_writer_process = nullptr;
LONG g_claimed = 0;

// Whether this thread's crash is the one the writer writes: the first one only.
bool claim_crash() { return InterlockedExchange(&g_claimed, 1) == 0; }

// Hands the claimed crash to the writer; any crashing thread then waits for it, bounded, or for
// the writer's end.
void hand_over(EXCEPTION_POINTERS* pointers, bool claimed) {
    if (claimed) {
        g_handoff.pointers = pointers;
        g_handoff.thread_id = GetCurrentThreadId();
        SetEvent(g_crashed_event);
    }
    HANDLE waits[] = {g_written_event, g_writer_process};
    WaitForMultipleObjects(2, waits, FALSE, kWriteLimitMs);
}

// A death that is not a structured exception: a record with its code, at the address that called
// the handler, and this thread's context, written as one; then the process ends.
[[noreturn]] __attribute__((noinline)) void report_death(DWORD code) {
    const bool claimed = claim_crash();
    if (claimed) {
        RtlCaptureContext(&g_handoff.context);
        g_handoff.record.ExceptionCode = code;
        g_handoff.record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
        g_handoff.record.ExceptionAddress = __builtin_return_address(0);
        g_handoff.made.ExceptionRecord = &g_handoff.record;
        g_handoff.made.ContextRecord = &g_handoff.context;
    }
    hand_over(&g_handoff.made, claimed);
    TerminateProcess(GetCurrentProcess(), kDeathExitCode);
    std::_Exit(kDeathExitCode);  // TerminateProcess does not return for the calling process
}

// The unhandled-exception filter: hands the crash over, then lets the system go on to Windows
// Error Reporting.
LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
    hand_over(exception, claim_crash());
    return EXCEPTION_CONTINUE_SEARCH;
}

// std::terminate: a C++ exception that nothing caught (also in a thread's top frame), a noexcept
// function that threw, or a pure virtual call (GCC's __cxa_pure_virtual ends there). Never reaches
// the filter.
[[noreturn]] void on_terminate() { report_death(kTerminateCode); }
void on_abort(int) { report_death(kAbortCode); }
void on_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
    report_death(kInvalidParameterCode);
}
// A pure virtual call in code built with Microsoft's compiler that uses this run-time.
void on_pure_call() { report_death(kPureCallCode); }

// An inheritable handle of this process, with what MiniDumpWriteDump needs of it (its page).
HANDLE inheritable_self() {
    HANDLE self = nullptr;
    if (!DuplicateHandle(
            GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
            PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE, TRUE,
            0))
        return nullptr;
    return self;
}

// Starts this executable again as the crash writer for this process; its process handle, or null.
HANDLE start_writer() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    g_crashed_event = CreateEventW(&attributes, TRUE, FALSE, nullptr);
    g_written_event = CreateEventW(&attributes, TRUE, FALSE, nullptr);
    const HANDLE self = inheritable_self();
    Handle null_device = open_null_device();
    if (g_crashed_event == nullptr || g_written_event == nullptr || self == nullptr || !null_device)
        return nullptr;
    std::wstring program(32768, L'\0');
    program.resize(GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size())));
    if (program.empty() || program.size() >= 32767) return nullptr;
    std::vector<std::string> argv{to_utf8(program)};
    for (std::string& argument :
         crash_writer_arguments({reinterpret_cast<std::uintptr_t>(g_crashed_event),
                                 reinterpret_cast<std::uintptr_t>(g_written_event),
                                 reinterpret_cast<std::uintptr_t>(self),
                                 reinterpret_cast<std::uintptr_t>(&g_handoff)}))
        argv.push_back(std::move(argument));
    std::wstring command_line = to_utf16(windows_command_line(argv));

    // It inherits these handles and no other.
    InheritedHandleList handle_list({g_crashed_event, g_written_event, self, null_device.get()});
    if (handle_list.get() == nullptr || command_line.empty()) return nullptr;
    STARTUPINFOEXW startup =
        startup_with_handles(null_device.get(), null_device.get(), null_device.get(), handle_list);
    PROCESS_INFORMATION started{};
    // No console (DETACHED_PROCESS), so no console event reaches it: it ends when this process
    // does.
    if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started))
        return nullptr;
    CloseHandle(started.hThread);
    CloseHandle(self);  // the writer has its own copy
    return started.hProcess;
}

}  // namespace

void report_crashes(const std::string& log_path, const std::string& version) {
    turn_off_abort_box();
    if (log_path.empty() || g_writer_process != nullptr) return;
    const std::wstring wide_log = to_utf16(log_path);
    if (wide_log.empty() || wide_log.size() >= std::size(g_handoff.log_path)) return;
    std::memcpy(g_handoff.log_path, wide_log.c_str(), (wide_log.size() + 1) * sizeof(wchar_t));
    std::strncpy(g_handoff.version, version.c_str(), sizeof g_handoff.version - 1);
    g_writer_process = start_writer();
    if (g_writer_process == nullptr) return;
    // The report is still made and kept (Reliability Monitor), without a dialog to click.
    hide_error_reporting_dialog();
    SetUnhandledExceptionFilter(on_crash);
    std::set_terminate(on_terminate);
    std::signal(SIGABRT, on_abort);
    _set_invalid_parameter_handler(on_invalid_parameter);
    _set_purecall_handler(on_pure_call);
}
