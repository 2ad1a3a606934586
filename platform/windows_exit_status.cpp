#include "platform/windows_exit_status.h"

#include <cctype>
#include <cstdio>

namespace {

struct KnownStatus {
    std::uint32_t code;
    const char* meaning;
    bool about_dlls;  // adb's own DLLs are the likely cause
};

// The codes seen when a program can't load or dies (their ntstatus.h names beside them).
constexpr KnownStatus kKnownStatuses[] = {
    {0xC0000135, "a DLL it needs was not found", true},              // DLL_NOT_FOUND
    {0xC0000139, "a DLL it needs lacks a function it calls", true},  // ENTRYPOINT_NOT_FOUND
    // Seldom the program's own DLLs: Windows refuses to start a program this way when the
    // desktop heap is used up (too many windows or programs open) or Windows is shutting down.
    {0xC0000142,
     "it could not start (DLL initialisation failed): Windows is short of desktop heap, "
     "too many programs or windows are open, or Windows is shutting down",
     false},                                                             // DLL_INIT_FAILED
    {0xC000007B, "it or a DLL it needs is not for this Windows", true},  // INVALID_IMAGE_FORMAT
    {0xC0000005, "it crashed (access violation)", false},                // ACCESS_VIOLATION
    {0xC000001D, "it crashed (illegal instruction)", false},             // ILLEGAL_INSTRUCTION
    {0xC00000FD, "it crashed (stack overflow)", false},                  // STACK_OVERFLOW
    {0xC0000374, "it crashed (heap corruption)", false},                 // HEAP_CORRUPTION
    {0xC0000409, "it stopped itself on a fatal error", false},           // STACK_BUFFER_OVERRUN
    {0x80000003, "it crashed (breakpoint)", false},                      // BREAKPOINT
    {0xC0000017, "it ran out of memory", false},                         // NO_MEMORY
    {0xC0000022, "it was blocked (access denied)", false},               // ACCESS_DENIED
    {0xC000013A, "it was ended by Ctrl+C or its console", false},        // CONTROL_C_EXIT
};

// Status codes have the severity bits of a warning (10) or an error (11), the customer bit and
// the reserved bit clear: programs' own codes are small, or -1, -2, ... (all bits set).
bool is_status_code(std::uint32_t code) {
    const std::uint32_t top = code >> 28;
    return top == 0x8 || top == 0xC;
}

// Whether the program's file name is adb or adb.exe, in any case.
bool is_adb(const std::string& program) {
    const std::size_t slash = program.find_last_of("\\/");
    std::string name = program.substr(slash == std::string::npos ? 0 : slash + 1);
    for (char& letter : name)
        letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return name == "adb" || name == "adb.exe";
}

}  // namespace

std::optional<std::string> windows_exit_status_meaning(const std::string& program,
                                                       std::uint32_t exit_code) {
    if (!is_status_code(exit_code)) return std::nullopt;
    for (const KnownStatus& known : kKnownStatuses) {
        if (known.code != exit_code) continue;
        std::string meaning = known.meaning;
        if (known.about_dlls && is_adb(program))
            meaning += " (AdbWinApi.dll and AdbWinUsbApi.dll belong beside adb.exe)";
        return meaning;
    }
    return std::string("a Windows status code: it could not start or it crashed");
}

std::string windows_exit_code_text(std::uint32_t exit_code) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(exit_code));
    return text;
}
