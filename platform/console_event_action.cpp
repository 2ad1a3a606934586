/*
 * Maps each console event to a fixed action without touching any state: the two key events are
 * taken and the program goes on, closing ends it, and the rest fall through to the default action.
 */
#include "platform/console_event_action.h"

ConsoleEventAction console_event_action(ConsoleEvent event) {
    constexpr char kKeepsRunning[] =
        " in the console: TALVERO keeps running (close its window to end it)";
    switch (event) {
        case ConsoleEvent::CtrlC:
            return {true, false, std::string("Ctrl+C") + kKeepsRunning};
        case ConsoleEvent::CtrlBreak:
            return {true, false, std::string("Ctrl+Break") + kKeepsRunning};
        case ConsoleEvent::Close:
            return {true, true, "Console closed: ending"};
        case ConsoleEvent::Logoff:
        case ConsoleEvent::Shutdown:
        case ConsoleEvent::Other:
            break;
    }
    // The struct's defaults: not handled, program not ended, no line.
    return {};
}
