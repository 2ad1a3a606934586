#pragma once

// Where the diagnostic lines go. On Windows the program is a windowed (GUI-subsystem) program, so
// no console window opens beside it; its standard output is what the starter gave it: a file or
// pipe when redirected, else the console it was started from, if any (attached here). Lines go
// out byte for byte (UTF-8, LF) as on Linux. Elsewhere nothing changes. Call first in main.
void prepare_diagnostic_output();
