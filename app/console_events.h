#pragma once

// Windows: Ctrl+C, Ctrl+Break or closing the console the program was started from writes one
// line and ends the program as closing its window does (the event loop returns and main leaves).
// Elsewhere the terminal's signals keep their default actions. Call once the application object
// exists.
void end_on_console_events();
