/*
 * Feeds CheckTBNB a scripted run of answers and compares three records of it: the changes to the
 * notice line, the waits between requests and the diagnostic text.
 */
#include "actions/notice_watcher.h"

#include <gtest/gtest.h>

#include "tests/actions/service_fakes.h"
#include "tests/fixtures/diagnostic_recorder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace service_fakes;

TEST(NoticeWatcher, ShowsTheNoticeAndClearsTheLineOnFailure) {
    FakeServiceClient client;
    // std::nullopt stands for a failed request, which empties the line and is followed by a 100 s
    // wait instead of 600 s.
    client.notices = {json("Bảo trì lúc 22h"),   std::nullopt, json(42), json(2.5),
                      json::parse(R"({"a":1})"), std::nullopt};
    RecordingStatusLines lines;
    RecordingSleeper sleeper(5);

    test_fixtures::DiagnosticRecorder recorder;
    CheckTBNB(client, lines, sleeper.sleeper());
    const std::string diagnostics = recorder.take();

    // A JSON string appears without its quotes; other values appear as their JSON text.
    const std::vector<LineChange> expected = {
        {LineChange::Notice, "Bảo trì lúc 22h"},
        {LineChange::Notice, ""},
        {LineChange::Notice, "42"},
        {LineChange::Notice, "2.5"},
        {LineChange::Notice, R"({"a":1})"},
        {LineChange::Notice, ""},
    };
    EXPECT_EQ(lines.changes, expected);
    EXPECT_EQ(sleeper.waits,
              (std::vector<std::chrono::seconds>{600s, 100s, 600s, 600s, 600s, 100s}));
    EXPECT_EQ(diagnostics, "Bảo trì lúc 22h\nLỗi\n42\n2.5\n{\"a\":1}\nLỗi\n");
}

}  // namespace
