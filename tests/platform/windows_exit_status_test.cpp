// What a Windows exit code says (a pure table, run on every system).
#include "platform/windows_exit_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "tests/fixtures/named_cases.h"

namespace {

struct ExitCase {
    const char* name;
    // A path or a bare name; it affects the expected text, since 0xC0000135 earns the DLL hint
    // only when this names adb.
    const char* program;
    std::uint32_t exit_code;
    const char* meaning;  // null: an ordinary exit code, no line
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

constexpr char kAdbDlls[] = " (AdbWinApi.dll and AdbWinUsbApi.dll belong beside adb.exe)";

class WindowsExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(WindowsExitStatus, SaysWhatTheCodeMeans) {
    const ExitCase& c = GetParam();
    const auto meaning = windows_exit_status_meaning(c.program, c.exit_code);
    if (c.meaning == nullptr) {
        // The streamed *meaning is evaluated only when the expectation fails, which is exactly
        // when the optional holds a text.
        EXPECT_FALSE(meaning.has_value()) << *meaning;
    } else {
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(meaning.has_value());
        EXPECT_EQ(*meaning, c.meaning);
    }
}

// Must stay above kCases and unmodified: the table keeps c_str() pointers into these two strings,
// and globals like these are initialised in order of definition.
const std::string kMissingForAdb = std::string("a DLL it needs was not found") + kAdbDlls;
const std::string kBadImageForAdb =
    std::string("it or a DLL it needs is not for this Windows") + kAdbDlls;

// Its usual causes, and no DLL to look for beside adb.exe.
constexpr char kDllInitFailed[] =
    "it could not start (DLL initialisation failed): Windows is short of desktop heap, too many "
    "programs or windows are open, or Windows is shutting down";

// The adb rows vary separator, letter case and suffix, while xadb.exe, which merely ends in the
// same letters, gets no DLL hint. 0xE0000001 is 0xC0000001 with bit 29 set and expects no text;
// 0xC0001234, with that bit clear, expects the general one.
const ExitCase kCases[] = {
    {"Success", "ADB\\adb.exe", 0, nullptr},
    {"OrdinaryFailure", "ADB\\adb.exe", 1, nullptr},
    {"LargestByte", "ADB\\adb.exe", 255, nullptr},
    {"MinusOne", "ADB\\adb.exe", 0xFFFFFFFF, nullptr},
    {"MinusTwo", "ADB\\adb.exe", 0xFFFFFFFE, nullptr},
    {"StillActiveValue", "ADB\\adb.exe", 259, nullptr},
    {"CustomerBitSet", "ADB\\adb.exe", 0xE0000001, nullptr},
    {"DllMissingForAdb", "ADB\\adb.exe", 0xC0000135, kMissingForAdb.c_str()},
    {"DllMissingForAdbInAnyCase", "C:/Tools/ADB/ADB.EXE", 0xC0000135, kMissingForAdb.c_str()},
    {"DllMissingForAdbWithoutSuffix", "adb", 0xC0000135, kMissingForAdb.c_str()},
    {"DllMissingForAnother", "C:\\Tools\\xadb.exe", 0xC0000135, "a DLL it needs was not found"},
    {"DllInitFailedForAnother", "notepad.exe", 0xC0000142, kDllInitFailed},
    {"DllInitFailedForAdbNamesNoDll", "ADB\\adb.exe", 0xC0000142, kDllInitFailed},
    {"BadImageForAdb", "ADB\\adb.exe", 0xC000007B, kBadImageForAdb.c_str()},
    {"AccessViolation", "ADB\\adb.exe", 0xC0000005, "it crashed (access violation)"},
    {"FailFast", "ADB\\adb.exe", 0xC0000409, "it stopped itself on a fatal error"},
    {"Breakpoint", "ADB\\adb.exe", 0x80000003, "it crashed (breakpoint)"},
    {"UnknownError", "ADB\\adb.exe", 0xC0001234,
     "a Windows status code: it could not start or it crashed"},
};

INSTANTIATE_TEST_SUITE_P(Codes, WindowsExitStatus, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

// The table's cases run as Codes/WindowsExitStatus, so this plain test can share the suite name.
TEST(WindowsExitStatus, WritesTheCodeAsWindowsToolsDo) {
    EXPECT_EQ(windows_exit_code_text(0xC0000135), "0xC0000135");
    EXPECT_EQ(windows_exit_code_text(0x80000003), "0x80000003");
}

}  // namespace
