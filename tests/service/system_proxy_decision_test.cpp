// The system proxy keeper's decision after each look: a script that can't be fetched keeps the
// last answer automatic configuration gave, and only detection that found nothing rests.
#include "service/system_proxy_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

const std::string kManual = "http://manual.corp:3128";  // the manual setting
const std::string kScriptProxy = "http://pac.corp:8080";
const std::string kNewScriptProxy = "http://pac2.corp:8080";
const std::string kDetectedProxy = "http://wpad.corp:8080";
const char* const kScript = "no detection, script http://pac.corp/proxy.pac";
const char* const kDetection = "detection, script ";

ProxyTime at_minute(long minute) { return ProxyTime(std::chrono::minutes(minute)); }

// One event of a case: a look that ended at `minute`, or the network's change then.
struct Event {
    long minute = 0;
    bool network_change = false;
    SystemProxyAnswer look;
};

Event found(long minute, const std::string& proxy, const char* configuration = kScript) {
    return {minute, false, {ProxyLookOutcome::Found, proxy, configuration}};
}
// ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, or another failure of one look.
Event script_not_fetched(long minute, const char* configuration = kScript) {
    return {minute, false, {ProxyLookOutcome::LookupFailed, kManual, configuration}};
}
// ERROR_WINHTTP_AUTODETECTION_FAILED.
Event detection_found_nothing(long minute) {
    return {minute, false, {ProxyLookOutcome::DetectionFailed, kManual, kDetection}};
}
// Automatic configuration off, or not asked (while detection rests).
Event manual_only(long minute) { return {minute, false, {ProxyLookOutcome::Manual, kManual, ""}}; }
Event network_change(long minute) { return {minute, true, {}}; }

struct LookCase {
    const char* name;
    std::vector<Event> events;
    std::optional<std::string> proxy;  // what requests take after the events
    bool asks_at_next_request;
    // Detection rests until this minute (not due the minute before, due then); nothing: due now.
    std::optional<long> rests_until;
};

void PrintTo(const LookCase& c, std::ostream* out) { *out << c.name; }

class SystemProxyDecision : public testing::TestWithParam<LookCase> {};

TEST_P(SystemProxyDecision, RequestsTakeWhatTheLooksLeave) {
    const LookCase& c = GetParam();
    ProxyMemory memory;
    for (const Event& event : c.events) {
        memory = event.network_change
                     ? after_network_change(memory)
                     : after_proxy_look(memory, event.look, at_minute(event.minute));
    }
    EXPECT_EQ(memory.proxy, c.proxy);
    EXPECT_EQ(memory.look_at_next_request, c.asks_at_next_request);
    const long last = c.events.back().minute;
    const auto pause = std::chrono::minutes(5);
    if (c.rests_until) {
        EXPECT_FALSE(automatic_configuration_due(memory.detection_failed_at,
                                                 at_minute(*c.rests_until - 1), pause));
        EXPECT_TRUE(automatic_configuration_due(memory.detection_failed_at,
                                                at_minute(*c.rests_until), pause));
    } else {
        EXPECT_TRUE(
            automatic_configuration_due(memory.detection_failed_at, at_minute(last), pause));
    }
}

const LookCase kLookCases[] = {
    {"ScriptNotFetchedKeepsTheLastAnswer",
     {found(0, kScriptProxy), script_not_fetched(1)},
     kScriptProxy,
     true,
     std::nullopt},
    {"ScriptNotFetchedAgainStillKeepsIt",
     {found(0, kScriptProxy), script_not_fetched(1), script_not_fetched(1)},
     kScriptProxy,
     true,
     std::nullopt},
    {"ScriptNotFetchedBeforeAnyAnswerTakesTheManualSetting",
     {manual_only(0), script_not_fetched(0)},
     kManual,
     true,
     std::nullopt},
    {"ScriptOfAnotherConfigurationNotFetchedTakesTheManualSetting",
     {found(0, kScriptProxy), script_not_fetched(1, "no detection, script http://other/x.pac")},
     kManual,
     true,
     std::nullopt},
    {"ScriptRecovered",
     {found(0, kScriptProxy), script_not_fetched(1), found(1, kNewScriptProxy)},
     kNewScriptProxy,
     false,
     std::nullopt},
    {"DetectionFoundNothingRestsFiveMinutes",
     {found(0, kDetectedProxy, kDetection), detection_found_nothing(10), manual_only(11)},
     kManual,
     false,
     15},
    {"DetectionRecoveredAfterItsRest",
     {detection_found_nothing(10), manual_only(11), found(15, kDetectedProxy, kDetection)},
     kDetectedProxy,
     false,
     std::nullopt},
    {"NetworkChangeForgetsTheKeptAnswer",
     {found(0, kScriptProxy), network_change(1), script_not_fetched(1)},
     kManual,
     true,
     std::nullopt},
    {"NetworkChangeEndsDetectionsRest",
     {detection_found_nothing(10), network_change(11)},
     kManual,
     false,
     std::nullopt},
    {"AutomaticConfigurationTurnedOffTakesTheManualSetting",
     {found(0, kScriptProxy), manual_only(1), script_not_fetched(2)},
     kManual,
     true,
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, SystemProxyDecision, testing::ValuesIn(kLookCases),
                         test_fixtures::NameOfCase());

}  // namespace
