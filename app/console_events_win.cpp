#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/console_events.h"
#include "common/diagnostic.h"
#include "platform/console_event_action.h"

namespace {

[[nodiscard]] ConsoleEvent console_event_of(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return ConsoleEvent::CtrlC;
        case CTRL_BREAK_EVENT:
            return ConsoleEvent::CtrlBreak;
        case CTRL_CLOSE_EVENT:
            return ConsoleEvent::Close;
        case CTRL_LOGOFF_EVENT:
            return ConsoleEvent::Logoff;
        case CTRL_SHUTDOWN_EVENT:
            return ConsoleEvent::Shutdown;
        default:
            return ConsoleEvent::Other;
    }
}

// Windows calls this on a thread it starts for the event. For a closed console Windows ends the
// process once this returns (or some seconds after the event, whichever comes first): the bounded
// wait gives main the time to end it first, as closing the window does.
BOOL WINAPI on_console_event(DWORD event) {
    const ConsoleEventAction action = console_event_action(console_event_of(event));
    if (!action.line.empty()) diag::write_line(action.line);
    if (action.end_program) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        if (event == CTRL_CLOSE_EVENT) Sleep(4000);
    }
    return action.handled ? TRUE : FALSE;
}

}  // namespace

void handle_console_events() { SetConsoleCtrlHandler(on_console_event, TRUE); }
