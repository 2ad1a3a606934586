// Opening with the default application, through the real runner and a recording stand-in for
// xdg-open put first on the search path.
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/recording_runner.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    const char* path;
};

void PrintTo(const Target& t, std::ostream* out) { *out << t.name << ": " << t.path; }

// These paths hold what a shell would change: blanks split words, $(...) runs a command, quotes
// vanish and a leading # starts a comment.
const Target kTargets[] = {
    {"PlainPath", "/home/user/TALVERO/bin/token.txt"},
    {"Blanks", "/home/user/My Tools/TALVERO v2/bin/token.txt"},
    {"Vietnamese", "/tmp/Công cụ thuê/bin/token.txt"},
    {"ShellCharacters", "/tmp/$(touch pwned); 'quoted' \"x\"/bin/token.txt"},
    {"Placeholder", "#"},
};

class DesktopOpenTest : public ::testing::TestWithParam<Target> {};

TEST_P(DesktopOpenTest, HandsTheTargetToXdgOpenAsOneArgument) {
    test_fixtures::RecordingRunner runner;
    open_with_default_application(runner, GetParam().path);
    // Exactly one call with two elements: the path arrives unsplit and with no quoting added.
    EXPECT_EQ(runner.calls(),
              (std::vector<std::vector<std::string>>{{"xdg-open", GetParam().path}}));
}

// Replaces PATH with a folder holding a fake xdg-open that writes its arguments, one per line,
// to a file; restores PATH at the end.
class FakeXdgOpen {
  public:
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, hence the check.
    FakeXdgOpen() : m_old_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const fs::path script = m_folder.path() / "xdg-open";
        // The script writes a line per argument, so a path split at its blanks would show up as
        // several lines. The stream closes with the statement, before the script is run; Linux
        // refuses to execute a file still open for writing.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                              << record().string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        // The folder goes in front, so the fake is found before an installed xdg-open, and other
        // commands stay reachable.
        setenv("PATH", (m_folder.path().string() + ":" + m_old_path).c_str(), 1);
    }
    ~FakeXdgOpen() { setenv("PATH", m_old_path.c_str(), 1); }
    // A copy would set PATH back a second time, at the end of its own life.
    FakeXdgOpen(const FakeXdgOpen&) = delete;
    FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

    std::string recorded() const {
        std::ifstream in(record());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    fs::path record() const { return m_folder.path() / "argv.txt"; }

    test_fixtures::TemporaryFolder m_folder;
    std::string m_old_path;
};

TEST_P(DesktopOpenTest, RealRunnerPassesTheTargetWholeWithoutAShell) {
    FakeXdgOpen xdg_open;
    ProcessRunner runner;
    open_with_default_application(runner, GetParam().path);
    // The record is read straight after the call, so this relies on the call returning only once
    // the script has ended.
    EXPECT_EQ(xdg_open.recorded(), std::string(GetParam().path) + "\n");
    // If a shell had expanded the ShellCharacters path, its touch command would have left this
    // file in the working directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

INSTANTIATE_TEST_SUITE_P(Targets, DesktopOpenTest, ::testing::ValuesIn(kTargets),
                         test_fixtures::NameOfCase());

}  // namespace
