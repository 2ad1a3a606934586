#pragma once

// Windows: the control events of the console the program attached to (diagnostic_output.h, only
// with --console) do what console_event_action says: Ctrl+C and Ctrl+Break leave it running with
// a line, closing the console ends it as closing its window does. Elsewhere the terminal's
// signals keep their default actions. Call once the application object exists.
void handle_console_events();
