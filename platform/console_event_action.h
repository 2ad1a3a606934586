#pragma once

#include <string>

// What the program does on each control event of the console it is attached to (Windows sends
// them to every process attached to a console, whoever the keys were meant for). Pure, any
// system; console_events_win.cpp maps Windows' CTRL_*_EVENT codes onto ConsoleEvent.

enum class ConsoleEvent { CtrlC, CtrlBreak, Close, Logoff, Shutdown, Other };

struct ConsoleEventAction {
    // Whether the handler takes the event (returns TRUE); false leaves it to the next handler and
    // the system's default.
    bool handled = false;
    // Whether the program ends as closing its window ends it (the event loop returns).
    bool end_program = false;
    // The diagnostic line to write, empty for none.
    std::string line;
};

// Ctrl+C and Ctrl+Break: taken, the program keeps running, one line says so; typed for another
// command in the same console, they must not drop every relay. Closing the console: the program
// ends as its window's close ends it, with a line (Windows ends the process once the handler
// returns anyway). Logoff, shutdown and others: left to the system (a windowed program gets the
// session's end through its window instead).
[[nodiscard]] ConsoleEventAction console_event_action(ConsoleEvent event);
