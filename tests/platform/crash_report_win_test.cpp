// A crash of a program that installed the crash report (Windows only, under Wine in the build):
// talvero.log gets the crash's line and a dump lies beside it, the oldest dumps gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/windows_test_programs.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps Windows from translating line ends or stopping at a Ctrl+Z byte, which matters
// for the dump read below.
std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CrashReport, LeavesALineInTheLogAndADumpBesideIt) {
    test_fixtures::TemporaryFolder temporary;
    // The name has a blank and letters outside ASCII, so the log's path and the dump's must
    // survive both.
    const fs::path folder = temporary.path() / u8"Tải xuống";
    fs::create_directories(folder);
    const fs::path log = folder / "talvero.log";
    // The temporary stream closes at the end of the statement, so the file is complete and closed
    // before the child starts.
    std::ofstream(log) << "2026-01-01 00:00:00.000 TALVERO test-version started\n";
    const std::set<std::string> old_dumps = {
        "talvero-crash-20260101-000000-1.dmp", "talvero-crash-20260102-000000-1.dmp",
        "talvero-crash-20260103-000000-1.dmp", "talvero-crash-20260104-000000-1.dmp"};
    for (const std::string& name : old_dumps) std::ofstream(folder / name) << "old";

    {
        // Both paths are quoted because the folder's blank would otherwise split the log's path
        // into two arguments.
        test_fixtures::StartedChild child(
            L"\"" + test_fixtures::test_program_path(L"crashing_program.exe").wstring() + L"\" \"" +
            log.wstring() + L"\"");
        ASSERT_TRUE(child.wait_for_exit(120000)) << "the crashed program did not end";
    }

    const std::string text = content_of(log);
    const std::string crashed = " TALVERO test-version crashed: exception 0xC0000005 at 0x";
    EXPECT_NE(text.find(crashed), std::string::npos) << text;
    EXPECT_NE(text.find("(crashing_program.exe+0x"), std::string::npos) << text;
    EXPECT_NE(text.find("; dump talvero-crash-"), std::string::npos) << text;

    std::set<std::string> dumps;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().u8string();
        if (name.rfind("talvero-crash-", 0) == 0) dumps.insert(name);
    }
    // Four old dumps and the crash's own make five. Keeping three removes those of 1 and 2 January
    // and leaves those of 3 and 4 January beside the new one.
    ASSERT_EQ(dumps.size(), 3u) << "the newest three are kept";
    EXPECT_EQ(dumps.count("talvero-crash-20260101-000000-1.dmp"), 0u);
    EXPECT_EQ(dumps.count("talvero-crash-20260102-000000-1.dmp"), 0u);
    EXPECT_EQ(dumps.count("talvero-crash-20260104-000000-1.dmp"), 1u);
    for (const std::string& name : dumps) {
        // The new dump's name is not known beforehand, so it is found as the one that is not among
        // the old. The log must give exactly that name.
        if (old_dumps.count(name)) continue;
        EXPECT_NE(text.find("; dump " + name + " (send it with talvero.log)"), std::string::npos)
            << text;
        const auto size = fs::file_size(folder / name);
        EXPECT_GT(size, 1000u);
        EXPECT_LT(size, 20u * 1024 * 1024);
        // A Windows minidump file begins with the signature MDMP.
        EXPECT_EQ(content_of(folder / name).substr(0, 4), "MDMP");
    }
}

}  // namespace
