#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "app/diagnostic_output.h"

namespace {

bool is_redirected(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void prepare_diagnostic_output() {
    if (!is_redirected(GetStdHandle(STD_OUTPUT_HANDLE))) {
        // Started from a console without redirection: write to that console, in UTF-8.
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
        SetConsoleOutputCP(CP_UTF8);
        FILE* reopened = nullptr;
        if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) return;
    }
    // No "\n" to "\r\n" translation: the bytes are the same as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
}
