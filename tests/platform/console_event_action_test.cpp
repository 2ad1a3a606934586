// What the program does on each console control event (a pure table, run on every system).
#include "platform/console_event_action.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/fixtures/named_cases.h"

namespace {

struct EventCase {
    const char* name;
    ConsoleEvent event;
    bool handled;
    bool end_program;
    const char* line;
};

// gtest finds this through argument-dependent lookup and shows the case's name in a failure
// message instead of the raw bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class ConsoleEventActions : public testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEventActions, DoWhatTheTableSays) {
    const EventCase& c = GetParam();
    const ConsoleEventAction action = console_event_action(c.event);
    EXPECT_EQ(action.handled, c.handled);
    EXPECT_EQ(action.end_program, c.end_program);
    EXPECT_EQ(action.line, c.line);
}

// handled and end_program vary separately: Ctrl+C is handled yet ends nothing, while Close is
// handled and ends the program. An event left to the system has both flags false and an empty
// line.
const EventCase kCases[] = {
    {"CtrlCKeepsRunning", ConsoleEvent::CtrlC, true, false,
     "Ctrl+C in the console: TALVERO keeps running (close its window to end it)"},
    {"CtrlBreakKeepsRunning", ConsoleEvent::CtrlBreak, true, false,
     "Ctrl+Break in the console: TALVERO keeps running (close its window to end it)"},
    {"CloseEndsAsTheWindowDoes", ConsoleEvent::Close, true, true, "Console closed: ending"},
    {"LogoffLeftToTheSystem", ConsoleEvent::Logoff, false, false, ""},
    {"ShutdownLeftToTheSystem", ConsoleEvent::Shutdown, false, false, ""},
    {"OtherLeftToTheSystem", ConsoleEvent::Other, false, false, ""},
};

// The last argument makes the names of the test instances, which gtest requires to be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Events, ConsoleEventActions, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

}  // namespace
