/*
 * Asks Windows for the system folder and joins the program's name to it.
 */
#include <windows.h>

#include "platform/system_folder.h"
#include "platform/windows_text.h"

std::string system_program_path(const std::string& program) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // At MAX_PATH or above, length is the buffer size needed, not the length of a path.
    if (length == 0 || length >= MAX_PATH) return program;
    return to_utf8(std::wstring_view(folder, length)) + "\\" + program;
}
