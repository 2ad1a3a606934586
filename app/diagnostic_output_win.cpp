#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "app/diagnostic_output.h"
#include "common/diagnostic.h"
#include "platform/windows_console.h"

namespace {

bool is_open(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// A console gets UTF-16 through WriteConsoleW: switching its code page to UTF-8 instead would
// leave it switched for the user's later commands once the program ends.
StandardOutput prepare_diagnostic_output() {
    const StandardOutput plain = [](std::string_view bytes) {
        diag::write_to_standard_output(bytes);
    };
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (is_open(output)) {
        if (is_console(output)) return console_sink(output);
        // No "\n" to "\r\n" translation: the bytes are the same as on Linux.
        _setmode(_fileno(stdout), _O_BINARY);
        return plain;
    }
    // Started from a console without redirection: write to that console. The handle stays
    // open for the program's life. From Explorer there is none: the lines go to the log alone.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return plain;
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return plain;
    return console_sink(console);
}
