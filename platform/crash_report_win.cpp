// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <cstring>
#include <string>
#include <vector>

#include "common/log_file.h"
#include "platform/crash_report.h"
#include "platform/local_time.h"
#include "platform/windows_text.h"

namespace {

// WerSetFlags' flag that hides the report's dialog but keeps the report (newer werapi.h only).
constexpr DWORD kWerNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI

// WerSetFlags, looked up in kernel32.dll, where Windows has it since Vista: MinGW's werapi.h does
// not compile on its own.
void hide_error_reporting_dialog() {
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const FARPROC found = GetProcAddress(kernel, "WerSetFlags");
    if (found == nullptr) return;
    SetFlags set_flags;
    static_assert(sizeof set_flags == sizeof found);
    std::memcpy(&set_flags, &found, sizeof set_flags);
    set_flags(kWerNoUi);
}

// How long a crashing thread waits for the line and the dump; Windows Error Reporting then goes
// on whatever happened to them.
constexpr DWORD kWriteLimitMs = 60000;

// The writer's stack: MiniDumpWriteDump needs more than a little.
constexpr SIZE_T kWriterStack = 1024 * 1024;

// Everything the crash needs, made at start: the crashing thread only hands its exception to a
// thread that is already waiting (its own stack may be used up, the loader's lock taken).
struct CrashWriter {
    std::wstring log_path;
    std::wstring folder;  // with its trailing separator
    std::string version;
    HANDLE start = nullptr;
    HANDLE done = nullptr;
    EXCEPTION_POINTERS* exception = nullptr;
    DWORD thread_id = 0;
};

CrashWriter* g_writer = nullptr;  // set once, before the filter is installed
LONG g_crashed = 0;

// The file name of the module that holds `address` and the address's offset in it; empty when
// none does.
[[nodiscard]] std::string module_of(const void* address, std::uint64_t* offset) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return {};
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    *offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
    const std::wstring whole(path, length);
    return to_utf8(whole.substr(whole.find_last_of(L"\\/") + 1));
}

// Deletes the oldest crash dumps in the folder so that the new one makes kCrashDumpsKept.
void remove_old_dumps(const std::wstring& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"talvero-crash-*.dmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        names.push_back(to_utf8(found.cFileName));
    } while (FindNextFileW(search, &found) && names.size() < 1000);
    FindClose(search);
    for (const std::string& name : crash_dumps_to_remove(names, kCrashDumpsKept)) {
        DeleteFileW((folder + to_utf16(name)).c_str());
    }
}

// Writes the minidump of the crash; its file name, or empty when none could be written.
[[nodiscard]] std::string write_dump(const CrashWriter& writer, const LocalTime& now) {
    remove_old_dumps(writer.folder);
    const std::string name = crash_dump_name(now.year, now.month, now.day, now.hour, now.minute,
                                             now.second, GetCurrentProcessId());
    const std::wstring path = writer.folder + to_utf16(name);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    MINIDUMP_EXCEPTION_INFORMATION exception{writer.thread_id, writer.exception, FALSE};
    // The threads' stacks and the modules list: enough to read the crash, a few MB at most.
    const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                           MiniDumpNormal, &exception, nullptr, nullptr);
    CloseHandle(file);
    if (!written) {
        DeleteFileW(path.c_str());
        return {};
    }
    return name;
}

// Appends `line` to the log as the log file writes its lines (time stamp, LF), sharing the file
// with a LogFile that may hold it open.
void append_to_log(const std::wstring& log_path, const std::string& line) {
    const HANDLE file = CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// The writer thread: waits for a crash, then writes the dump and the line.
DWORD WINAPI write_on_crash(void* context) {
    CrashWriter& writer = *static_cast<CrashWriter*>(context);
    if (WaitForSingleObject(writer.start, INFINITE) != WAIT_OBJECT_0) return 0;
    try {
        const LocalTime now = local_time_now();
        const std::string dump = write_dump(writer, now);
        const EXCEPTION_RECORD& record = *writer.exception->ExceptionRecord;
        std::uint64_t offset = 0;
        const std::string module = module_of(record.ExceptionAddress, &offset);
        append_to_log(writer.log_path,
                      time_stamp(now) + " " +
                          crash_line(writer.version, record.ExceptionCode,
                                     reinterpret_cast<std::uintptr_t>(record.ExceptionAddress),
                                     module, offset, dump) +
                          "\n");
    } catch (...) {
        // Out of memory in the crashed process: Windows Error Reporting still goes on.
    }
    SetEvent(writer.done);
    return 0;
}

// The unhandled-exception filter: hands the crash to the writer, waits for it (bounded), then
// lets the system go on to Windows Error Reporting.
LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
    if (InterlockedExchange(&g_crashed, 1) == 0) {
        g_writer->exception = exception;
        g_writer->thread_id = GetCurrentThreadId();
        SetEvent(g_writer->start);
    }
    // A second thread crashing meanwhile waits for the first one's dump too.
    WaitForSingleObject(g_writer->done, kWriteLimitMs);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void report_crashes(const std::string& log_path, const std::string& version) {
    if (log_path.empty() || g_writer != nullptr) return;
    auto* writer = new CrashWriter;  // for the process's life
    writer->log_path = to_utf16(log_path);
    writer->folder = writer->log_path.substr(0, writer->log_path.find_last_of(L"\\/") + 1);
    writer->version = version;
    writer->start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writer->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (writer->start == nullptr || writer->done == nullptr) return;
    const HANDLE thread = CreateThread(nullptr, kWriterStack, write_on_crash, writer,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return;
    CloseHandle(thread);
    g_writer = writer;
    // The report is still made and kept (Reliability Monitor), without a dialog to click.
    hide_error_reporting_dialog();
    SetUnhandledExceptionFilter(on_crash);
}
