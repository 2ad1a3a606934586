/*
 * Checks how the bytes of a token file become a list of tokens, by writing files into a temporary
 * folder and reading them back through GetToken. A table drives the rules for line breaks, byte
 * order marks, blanks and UTF-8; separate tests cover repeated reads, unreadable paths and the
 * building of the path. Throughout, an empty list means a readable file without tokens, while
 * nullopt means the read failed or the bytes were refused.
 */
#include "service/token_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/temporary_folder.h"

namespace {

using Tokens = std::vector<std::string>;

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Binary mode stops Windows from writing "\n" as "\r\n", which would change the very breaks
    // under test. The stream closes on return, so the bytes are on file before the next read.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct TokenFileCase {
    const char* name;
    std::string bytes;
    // nullopt refuses the whole file: "one\n\xFFtwo\n" must not yield the valid first line.
    std::optional<Tokens> tokens;
};

// A break ends a token, so "one\n\n" gives "one" and "" but nothing after the last break. A hex
// escape takes in every hex digit after it, so text following one must not start with 0-9 or a-f.
const TokenFileCase kCases[] = {
    {"lf", "one\ntwo\nthree", Tokens{"one", "two", "three"}},
    {"cr_lf", "one\r\ntwo\r\nthree\r\n", Tokens{"one", "two", "three"}},
    {"cr", "one\rtwo\rthree\r", Tokens{"one", "two", "three"}},
    {"mixed", "one\r\ntwo\rthree\nfour", Tokens{"one", "two", "three", "four"}},
    {"empty_middle_line", "one\n\nthree\n", Tokens{"one", "", "three"}},
    {"empty_middle_line_cr_lf", "one\r\n\r\nthree", Tokens{"one", "", "three"}},
    {"cr_then_lf_is_one_break", "one\r\ntwo", Tokens{"one", "two"}},
    {"lf_then_cr_is_two_breaks", "one\n\rtwo", Tokens{"one", "", "two"}},
    {"no_final_break", "one\ntwo", Tokens{"one", "two"}},
    {"final_break_adds_no_token", "one\ntwo\n", Tokens{"one", "two"}},
    {"two_final_breaks_add_one_empty_token", "one\n\n", Tokens{"one", ""}},
    {"only_a_break", "\n", Tokens{""}},
    {"empty_file", "", Tokens{}},
    {"bom_at_start_dropped", "\xEF\xBB\xBFone\ntwo", Tokens{"one", "two"}},
    {"bom_then_cr_lf_lines", "\xEF\xBB\xBFone\r\ntwo\r\n", Tokens{"one", "two"}},
    {"bom_alone_is_no_token", "\xEF\xBB\xBF", Tokens{}},
    {"bom_then_break_is_one_empty_token", "\xEF\xBB\xBF\n", Tokens{""}},
    {"bom_only_once", "\xEF\xBB\xBF\xEF\xBB\xBFone", Tokens{"\xEF\xBB\xBFone"}},
    {"bom_after_start_kept", "one\n\xEF\xBB\xBFtwo", Tokens{"one", "\xEF\xBB\xBFtwo"}},
    {"bom_after_blank_kept", " \xEF\xBB\xBFone", Tokens{" \xEF\xBB\xBFone"}},
    {"blanks_kept", "  one \n\ttwo\t\n a b ", Tokens{"  one ", "\ttwo\t", " a b "}},
    {"vietnamese", "Nguyễn Văn Đức\nGIA HẠN", Tokens{"Nguyễn Văn Đức", "GIA HẠN"}},
    {"invalid_utf8_byte", "one\n\xFFtwo\n", std::nullopt},
    {"truncated_sequence_at_end", "one\xE1\xBB", std::nullopt},
    {"overlong_form", "\xC0\xAF", std::nullopt},
    {"surrogate", "\xED\xA0\x80", std::nullopt},
};

TEST(TokenFile, ReadsTokensAsTheFileHoldsThem) {
    test_fixtures::TemporaryFolder dir;
    const auto path = dir.path() / "token.txt";
    for (const TokenFileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.bytes);
        EXPECT_EQ(GetToken(path.string()), c.tokens);
    }
}

TEST(TokenFile, ReadsAfreshOnEveryCall) {
    test_fixtures::TemporaryFolder dir;
    const auto path = dir.path() / "token.txt";
    write_file(path, "old\n");
    EXPECT_EQ(GetToken(path.string()), Tokens{"old"});
    write_file(path, "new\nnewer\n");
    // The parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(GetToken(path.string()), (Tokens{"new", "newer"}));
}

TEST(TokenFile, FailsWhenTheFileCannotBeRead) {
    test_fixtures::TemporaryFolder dir;
    EXPECT_EQ(GetToken((dir.path() / "missing.txt").string()), std::nullopt);
    // On POSIX systems a folder can be opened and fails only when read, so checking the open alone
    // is not enough.
    EXPECT_EQ(GetToken(dir.path().string()), std::nullopt) << "a folder is not a token file";
}

TEST(TokenFile, OpensAPathWithVietnameseLetters) {
    test_fixtures::TemporaryFolder dir;
    // UTF-8 both ways; string() on Windows would use the active code page, which may lack these
    // letters.
    const std::string folder = (dir.path() / std::filesystem::u8path("Thư mục")).u8string();
    std::filesystem::create_directories(std::filesystem::u8path(folder + "/bin"));
    write_file(std::filesystem::u8path(token_file_path(folder)), "abc\n");
    EXPECT_EQ(GetToken(token_file_path(folder)), Tokens{"abc"});
}

TEST(TokenFile, PathIsUnderTheProgramDirectory) {
#ifdef _WIN32
    EXPECT_EQ(token_file_path("C:\\Users\\Nguyễn Văn A\\TALVERO"),
              "C:\\Users\\Nguyễn Văn A\\TALVERO\\bin\\token.txt");
#else
    EXPECT_EQ(token_file_path("/opt/talvero"), "/opt/talvero/bin/token.txt");
#endif
}

}  // namespace
