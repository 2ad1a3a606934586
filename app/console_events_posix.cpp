#include "app/console_events.h"

// The terminal's Ctrl+C and hang-up end the program by their default signal actions, as they
// always have.
void handle_console_events() {}
