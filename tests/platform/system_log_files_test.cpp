// The log file on the real file system (POSIX, and Windows under Wine): in a folder with
// Vietnamese letters, lines from many threads and from a second instance land whole, and the
// switch renames a file that the other instance holds open.
#include "platform/system_log_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/diagnostic_log.h"
#include "common/log_file.h"
#include "platform/local_time.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/diagnostic_writers.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so that Windows turns no "\r\n" into "\n" on the way; a stray "\r" stays visible
// to the comparisons. A file that can't be opened reads as empty.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The line break that ends the text adds no empty last line, so the size is the number of lines
// written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SystemLogFiles, LinesOfManyThreadsAndASecondInstanceLandWhole) {
    test_fixtures::TemporaryFolder temporary;
    // Nothing here creates this folder beforehand, unlike in the next test.
    const fs::path folder = temporary.path() / fs::u8path("Tải xuống");
    test_fixtures::DiagnosticRecorder sink_kept_for_the_next_test;
    const std::string path = keep_diagnostic_log({folder.u8string()}, system_log_files(),
                                                 local_time_now, [](std::string_view) {});
    ASSERT_EQ(path, (folder / "talvero.log").u8string());
    // Another running instance: its calls are not held apart from this one's by any lock.
    auto other = LogFile::open(system_log_files(), path, local_time_now);
    ASSERT_NE(other, nullptr);

    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads = test_fixtures::start_diagnostic_writers(kThreads, kLines);
    // The second instance writes from a thread of its own while the other eight are running, so
    // its lines compete with theirs.
    threads.emplace_back([&] {
        for (int i = 0; i < kLines; ++i) other->write(std::string(100, 'z') + "\n");
    });
    for (auto& thread : threads) thread.join();

    // After the time stamp comes one letter, a to h or z, and then the same letter 99 times more.
    // Two lines that ran into each other, or one cut in half, can't match.
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([a-hz])\1{99})");
    const std::vector<std::string> lines = lines_of(read_file(fs::u8path(path)));
    // Nine writers of 200 lines make 1800; the count finds lost lines, which the pattern below
    // can't.
    EXPECT_EQ(lines.size(), std::size_t{(kThreads + 1) * kLines});
    for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(SystemLogFiles, TheSwitchReplacesTheOlderFileWhileAnotherInstanceHoldsIt) {
    test_fixtures::TemporaryFolder temporary;
    const fs::path folder = temporary.path() / fs::u8path("Tải xuống");
    fs::create_directory(folder);
    const std::string path = (folder / "talvero.log").u8string();
    // A fixed clock gives each line the same stamp, with 89 ms written as .089, so whole files can
    // be compared byte for byte.
    const LocalClock clock = [] { return LocalTime{2026, 3, 4, 5, 6, 7, 89}; };
    const std::string line = "2026-03-04 05:06:07.089 hello\n";
    // The temporary stream is closed at the end of this statement, so the older file is complete
    // before the logs open.
    std::ofstream(fs::u8path(path + ".1")) << "older\n";
    auto files = system_log_files();
    auto first = LogFile::open(files, path, clock, 2 * line.size());
    // Both logs open the same file before any switch, each with a limit of two lines, 2 x 30 = 60
    // bytes.
    auto second = LogFile::open(files, path, clock, 2 * line.size());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    for (int i = 0; i < 3; ++i) first->write("hello\n");
    second->write("hello\n");
    first->write("hello\n");

    // The first four lines, 120 bytes, have moved to ".1" in place of "older", and the fifth
    // starts the new file. The limit decides when a switch is due; it doesn't cap the size, since
    // the second instance adds its line too.
    EXPECT_EQ(read_file(fs::u8path(path + ".1")), line + line + line + line);
    EXPECT_EQ(read_file(fs::u8path(path)), line);
}

}  // namespace
