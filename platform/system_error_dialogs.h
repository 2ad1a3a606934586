#pragma once

// Windows: tells the system not to stop on a dialog for this process's serious errors (a DLL a
// program needs is missing, a crash) but to fail the call or end the process; every child
// started later inherits it, so a broken adb.exe ends with a status code instead of waiting for
// a click. Keeps the error-mode flags already set. Elsewhere nothing. Call first in main.
void turn_off_system_error_dialogs();
