#pragma once

// Windows: every DLL loaded from now on, the delay-loaded imports among them
// (cmake/delay_imports.cmake), comes from the system folder only, never from the program's
// folder, the working folder or PATH (SetDefaultDllDirectories). False when the system refused.
// Elsewhere nothing (true). Call first in main, before anything calls a delay-loaded import.
[[nodiscard]] bool load_dlls_from_system_folder_only();
