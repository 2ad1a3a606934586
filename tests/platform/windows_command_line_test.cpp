/*
 * Checks how a list of words becomes one Windows command line. Each case is tested in both
 * directions: the function must build exactly the expected line, and a small splitter written here
 * must turn that line back into the same words.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

// The documented CommandLineToArgvW rules, to check each expected line back: the program name
// runs to the first blank, or between quotes without escapes; then 2n backslashes before a quote
// give n and the quote opens or closes quoting, 2n+1 give n and a literal quote, other
// backslashes are literal; a quote right after a closing quote is literal.
std::vector<std::string> split_like_windows(const std::string& line) {
    std::vector<std::string> argv;
    std::size_t at = 0;
    std::string program;
    if (at < line.size() && line[at] == '"') {
        const std::size_t end = line.find('"', at + 1);
        // Backslashes escape nothing in the program name, so the next quote ends it whatever
        // stands before; without a closing quote the name runs to the end of the line.
        program = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end == std::string::npos ? line.size() : end + 1;
    } else {
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') program += line[at++];
    }
    argv.push_back(program);
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) return argv;
        std::string word;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
            if (at < line.size() && line[at] == '"') {
                // Three backslashes and a quote give 3 / 2 = 1 backslash and, as 3 is odd, a
                // literal quote. Two give one backslash, and the quote then opens or closes
                // quoting.
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    word += '"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    // Takes both quotes of a pair and leaves quoting on, so "a""b" is the single
                    // word a"b.
                    word += '"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                word.append(backslashes, '\\');
                // The run of backslashes may have ended at a blank outside quotes, which ends the
                // word and must not be added to it.
                if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
                    word += line[at++];
                }
            }
        }
        // Added even when empty, which is how "" on the line becomes an empty word.
        argv.push_back(word);
    }
}

struct QuotingCase {
    const char* name;
    std::vector<std::string> argv;
    std::string line;
};

// Failure output names the case.
void PrintTo(const QuotingCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.argv);
}

class WindowsCommandLine : public testing::TestWithParam<QuotingCase> {};

// The splitter reads the line from the table, not the function's output, so a wrong expectation
// shows up even where the function agrees with it.
TEST_P(WindowsCommandLine, IsSplitBackIntoTheSameWords) {
    const QuotingCase& c = GetParam();
    EXPECT_EQ(windows_command_line(c.argv), c.line);
    EXPECT_EQ(split_like_windows(c.line), c.argv);
}

const QuotingCase kCases[] = {
    {"AdbConnect",
     {"ADB\\adb.exe", "connect", "127.0.0.1:5555"},
     R"(ADB\adb.exe connect 127.0.0.1:5555)"},
    {"TaskKill", {"taskkill", "/IM", "TALVERO.exe", "/F"}, R"(taskkill /IM TALVERO.exe /F)"},
    {"ProgramOnly", {"taskkill"}, "taskkill"},
    {"ProgramWithBlank",
     {"C:\\Program Files\\ADB\\adb.exe", "devices"},
     R"("C:\Program Files\ADB\adb.exe" devices)"},
    {"Blank", {"p", "a b"}, R"(p "a b")"},
    {"Tab", {"p", "a\tb"}, "p \"a\tb\""},
    {"LineBreak", {"p", "a\nb"}, "p \"a\nb\""},
    {"Empty", {"p", "", "x"}, R"(p "" x)"},
    {"Quotes", {"p", "say \"hi\""}, R"(p "say \"hi\"")"},
    {"LoneQuote", {"p", "\""}, R"(p "\"")"},
    {"BackslashesInsideStayAsTheyAre", {"p", "C:\\dir\\file"}, R"(p C:\dir\file)"},
    {"TrailingBackslashUnquoted", {"p", "dir\\"}, R"(p dir\)"},
    {"TrailingBackslashQuoted", {"p", "a dir\\"}, R"(p "a dir\\")"},
    {"TwoTrailingBackslashesQuoted", {"p", "a b\\\\"}, R"(p "a b\\\\")"},
    {"BackslashBeforeQuote", {"p", "a\\\"b"}, R"(p "a\\\"b")"},
    {"TwoBackslashesBeforeQuote", {"p", "\\\\\""}, R"(p "\\\\\"")"},
    {"ShellCharactersNeedNoQuoting",
     {"p", "a;b&c|d$(e)`f`<g>h%PATH%^"},
     R"(p a;b&c|d$(e)`f`<g>h%PATH%^)"},
    {"Utf8Unchanged", {"p", "h\xc3\xa9llo w\xc3\xb6rld"}, "p \"h\xc3\xa9llo w\xc3\xb6rld\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowsCommandLine, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

// Stands outside the table because it can't be split back: the splitter always gives a program
// name, so an empty line yields one empty word instead of none.
TEST(WindowsCommandLineEmpty, NoWordsGiveAnEmptyLine) { EXPECT_EQ(windows_command_line({}), ""); }

}  // namespace
