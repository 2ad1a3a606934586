#include "platform/system_error_dialogs.h"

// POSIX systems show no dialogs for a program's failures: a missing library or a crash ends the
// child with a status that no one has to confirm.
void turn_off_system_error_dialogs() {}
