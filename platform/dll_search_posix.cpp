#include "platform/dll_search.h"

// Shared libraries are found as the dynamic linker's own rules say, never beside the program.
bool load_dlls_from_system_folder_only() { return true; }
