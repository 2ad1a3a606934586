#include <windows.h>

#include "platform/system_error_dialogs.h"

// SetErrorMode replaces the whole mode: the flags the starter passed down are read first and
// kept. SEM_FAILCRITICALERRORS stops the loader's "DLL was not found" box, which would hold each
// adb command until its time limit. SEM_NOGPFAULTERRORBOX is not added: on this process it would
// also turn Windows Error Reporting off (SetErrorMode's page), and a crash would leave nothing
// there; crash_report_win.cpp hides only its dialog (WerSetFlags).
void turn_off_system_error_dialogs() { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS); }
