// The crash writer's side of the crash report (see crash_report.h and crash_report_win.cpp): a
// second process of the program, started at launch, that waits for the program's crash or end.
// It reads the crash from the crashed program's memory, so nothing in the crashed process
// allocates, loads or takes a lock.
// clang-format off
#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "common/log_file.h"
#include "platform/crash_handoff_win.h"
#include "platform/crash_report.h"
#include "platform/local_time.h"
#include "platform/windows_text.h"

namespace {

// The most modules of the crashed program looked at for the crash's address.
constexpr DWORD kMostModules = 4096;

// A copy of `size` bytes at `address` in `process`; false when they can't all be read.
bool read_from(HANDLE process, const void* address, void* copy, SIZE_T size) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, copy, size, &read) && read == size;
}

// The file name of the crashed program's module that holds `address`, and the address's offset
// in it; empty when none does. Read from outside (K32EnumProcessModules, in kernel32.dll since
// Windows 7), so the crashed program's loader lock plays no part.
std::string module_of(HANDLE process, std::uintptr_t address, std::uint64_t* offset) {
    std::vector<HMODULE> modules(kMostModules);
    DWORD needed = 0;
    if (!K32EnumProcessModules(process, modules.data(),
                               static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed))
        return {};
    modules.resize(std::min<std::size_t>(needed / sizeof(HMODULE), modules.size()));
    for (const HMODULE module : modules) {
        MODULEINFO info{};
        if (!K32GetModuleInformation(process, module, &info, sizeof info)) continue;
        const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
        if (address < base || address - base >= info.SizeOfImage) continue;
        wchar_t name[MAX_PATH];
        const DWORD length = K32GetModuleBaseNameW(process, module, name, MAX_PATH);
        if (length == 0) return {};
        *offset = address - base;
        return to_utf8(std::wstring_view(name, length));
    }
    return {};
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
std::string write_dump(HANDLE process, const CrashHandoff& handoff, const std::wstring& folder,
                       const LocalTime& now) {
    remove_old_dumps(folder);
    const DWORD process_id = GetProcessId(process);
    const std::string name =
        crash_dump_name(now.year, now.month, now.day, now.hour, now.minute, now.second, process_id);
    const std::wstring path = folder + to_utf16(name);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    // The pointers are the crashed program's (ClientPointers).
    MINIDUMP_EXCEPTION_INFORMATION exception{handoff.thread_id, handoff.pointers, TRUE};
    // The threads' stacks and the modules list: enough to read the crash, a few MB at most.
    const BOOL written =
        MiniDumpWriteDump(process, process_id, file, MiniDumpNormal, &exception, nullptr, nullptr);
    CloseHandle(file);
    if (!written) {
        DeleteFileW(path.c_str());
        return {};
    }
    return name;
}

// Appends `line` to the log as the log file writes its lines (time stamp, LF), sharing the file
// with the LogFile that holds it open.
void append_to_log(const std::wstring& log_path, const std::string& line) {
    const HANDLE file = CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// The crash of `process`: its dump and its line.
void write_crash(HANDLE process, const CrashHandoff* handoff_address) {
    auto handoff = std::make_unique<CrashHandoff>();
    if (!read_from(process, handoff_address, handoff.get(), sizeof *handoff)) return;
    handoff->log_path[std::size(handoff->log_path) - 1] = L'\0';
    handoff->version[sizeof handoff->version - 1] = '\0';
    EXCEPTION_POINTERS pointers{};
    EXCEPTION_RECORD record{};
    if (!read_from(process, handoff->pointers, &pointers, sizeof pointers) ||
        !read_from(process, pointers.ExceptionRecord, &record, sizeof record))
        return;
    const std::wstring log_path = handoff->log_path;
    const std::wstring folder = log_path.substr(0, log_path.find_last_of(L"\\/") + 1);
    const LocalTime now = local_time_now();
    const std::string dump = write_dump(process, *handoff, folder, now);
    const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    std::uint64_t offset = 0;
    const std::string module = module_of(process, address, &offset);
    append_to_log(log_path, time_stamp(now) + " " +
                                crash_line(handoff->version, record.ExceptionCode, address, module,
                                           offset, dump) +
                                "\n");
}

}  // namespace

std::optional<int> run_crash_writer_if_asked(int argc, char* argv[]) {
    if (argc < 2) return std::nullopt;
    const auto start = read_crash_writer_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!start) return std::nullopt;
    // The values of handles this process inherited.
    const auto handle = [](std::uint64_t value) {
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    };
    const HANDLE program = handle(start->program);
    HANDLE waits[] = {handle(start->crashed_event), program};
    // The program's end, whatever its cause, ends the writer.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    try {
        write_crash(program, reinterpret_cast<const CrashHandoff*>(
                                 static_cast<std::uintptr_t>(start->handoff)));
    } catch (...) {
        // No memory left: the crashed program goes on as after its limit.
    }
    SetEvent(handle(start->written_event));
    return 0;
}
