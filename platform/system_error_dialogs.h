#pragma once

// Windows: tells the system not to stop on the loader's dialog when a DLL a program needs is
// missing but to fail the call; every child started later inherits it, so an adb.exe without its
// DLLs ends with a status code instead of waiting for a click. Crashes are left to Windows Error
// Reporting (report_crashes hides its dialog for this process). Keeps the error-mode flags
// already set. Elsewhere nothing. Call first in main.
void turn_off_system_error_dialogs();
