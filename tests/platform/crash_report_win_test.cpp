// A crash of a program that installed the crash report (Windows only, under Wine in the build):
// talvero.log gets the crash's line and a dump lies beside it, the oldest dumps gone; so do
// std::terminate, abort() and a pure virtual call; a dbghelp.dll planted beside the program is
// not the one that writes the dump.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "tests/fixtures/named_cases.h"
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

// Runs crashing_program.exe (from `program`) with the log at `log`, dying as `death`; whether it
// ended within the limit.
bool run_crashing_program(const fs::path& program, const fs::path& log, const std::wstring& death) {
    test_fixtures::StartedChild child(L"\"" + program.wstring() + L"\" \"" + log.wstring() +
                                      L"\" " + death);
    return child.wait_for_exit(120000);
}

// The crash dumps in `folder` named in `text`, each checked to be a minidump of a sensible size.
int dumps_named(const fs::path& folder, const std::string& text) {
    int named = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().u8string();
        if (name.rfind("talvero-crash-", 0) != 0) continue;
        if (text.find("; dump " + name + " (send it with talvero.log)") == std::string::npos)
            continue;
        EXPECT_EQ(content_of(entry.path()).substr(0, 4), "MDMP") << name;
        EXPECT_GT(fs::file_size(entry.path()), 1000u) << name;
        ++named;
    }
    return named;
}

struct DeathCase {
    const char* name;
    const wchar_t* death;  // crashing_program's word for it
    const char* line;      // what the crash's line says of it; null: any cause
};

void PrintTo(const DeathCase& c, std::ostream* out) { *out << c.name; }

class CrashReportDeath : public testing::TestWithParam<DeathCase> {};

TEST_P(CrashReportDeath, LeavesTheLineAndADump) {
    const DeathCase& c = GetParam();
    test_fixtures::TemporaryFolder temporary;
    const fs::path log = temporary.path() / "talvero.log";
    ASSERT_TRUE(run_crashing_program(test_fixtures::test_program_path(L"crashing_program.exe"), log,
                                     c.death))
        << "the program did not end";
    const std::string text = content_of(log);
    const std::string crashed = " TALVERO test-version crashed: ";
    EXPECT_NE(text.find(c.line ? crashed + c.line + " at 0x" : crashed), std::string::npos) << text;
    EXPECT_EQ(dumps_named(temporary.path(), text), 1) << text;
}

const DeathCase kDeaths[] = {
    {"AStructuredException", L"access-violation", "exception 0xC0000005"},
    {"AnExceptionNothingCaught", L"terminate",
     "std::terminate, a C++ exception nothing caught (0xE0000001)"},
    {"Abort", L"abort", "abort() (0x40000015)"},
    // GCC's code calls std::terminate for it (__cxa_pure_virtual), or, where the vtable of a class
    // only ever under construction holds no function there, crashes at address 0.
    {"APureVirtualCall", L"pure-call", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Deaths, CrashReportDeath, testing::ValuesIn(kDeaths),
                         test_fixtures::NameOfCase());

// Windows' loader would take a static import that is not a known DLL from the program's folder
// first; Wine takes its own builtin copy unless told to prefer the one it finds (WINEDLLOVERRIDES
// "n,b"), as Windows does. The program's delay-loaded dbghelp.dll comes from the system folder.
TEST(CrashReport, WritesItsDumpWithTheSystemsDbghelpNotOneBesideTheProgram) {
    test_fixtures::TemporaryFolder temporary;
    const fs::path program = temporary.path() / "crashing_program.exe";
    fs::copy_file(test_fixtures::test_program_path(L"crashing_program.exe"), program);
    fs::copy_file(test_fixtures::test_program_path(L"planted_dll.dll"),
                  temporary.path() / "dbghelp.dll");
    wchar_t before[4096];
    const DWORD had = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", before, 4096);
    const std::wstring overrides =
        (had > 0 && had < 4096 ? std::wstring(before) + L";" : std::wstring()) + L"dbghelp=n,b";
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides.c_str());
    const bool ended =
        run_crashing_program(program, temporary.path() / "talvero.log", L"access-violation");
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", had > 0 && had < 4096 ? before : nullptr);
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_FALSE(fs::exists(temporary.path() / "dbghelp.dll.loaded"));
    EXPECT_EQ(dumps_named(temporary.path(), content_of(temporary.path() / "talvero.log")), 1);
}

}  // namespace
