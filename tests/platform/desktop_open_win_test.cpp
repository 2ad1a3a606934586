// The Windows desktop opener's failures (Windows only, under Wine in the build): one line naming
// what could not be opened and Windows' reason. A success is not tested here: it would leave an
// editor this test did not start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/desktop_open.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/recording_runner.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

TEST(DesktopOpenWin, AFileThatIsNotThereGivesOneLineWithTheReason) {
    test_fixtures::TemporaryFolder folder;
    const std::string missing = (folder.path() / L"Tải xuống" / L"token.txt").u8string();
    test_fixtures::RecordingRunner runner;
    test_fixtures::DiagnosticRecorder recorder;
    open_with_default_application(runner, missing);
    const std::string line = recorder.take();
    const std::string start = "Cannot open " + missing + ": ";
    ASSERT_EQ(line.compare(0, start.size(), start), 0) << line;
    EXPECT_GT(line.size(), start.size() + 1) << "Windows' reason: " << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
