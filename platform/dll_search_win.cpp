#include <windows.h>

#include "platform/dll_search.h"

// LOAD_LIBRARY_SEARCH_SYSTEM32 alone: the application's folder is not searched either, so a
// planted copy of a delay-loaded system DLL (dbghelp.dll, uxtheme.dll, ...) beside the program is
// never loaded. The program itself loads no DLL of its own.
bool load_dlls_from_system_folder_only() {
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}
