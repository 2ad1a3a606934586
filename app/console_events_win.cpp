#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <string>

#include "app/console_events.h"
#include "common/diagnostic.h"

namespace {

// What the user did, or nothing for an event this program leaves to the system.
const char* console_event_name(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return "Ctrl+C in the console";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break in the console";
        case CTRL_CLOSE_EVENT:
            return "Console closed";
        default:
            return nullptr;
    }
}

// Windows' own thread for console events calls this. The event loop is asked to return, as when
// the window is closed; main then ends the process. For a closed console Windows ends the process
// itself once this returns (or some seconds after the event): the wait here gives main the time
// to end it first.
BOOL WINAPI on_console_event(DWORD event) {
    const char* name = console_event_name(event);
    if (name == nullptr) return FALSE;
    diag::write_line(std::string(name) + ": ending");
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT) Sleep(4000);
    return TRUE;
}

}  // namespace

void end_on_console_events() { SetConsoleCtrlHandler(on_console_event, TRUE); }
