#include "common/diagnostic.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

TEST(Diagnostic, LinesFromManyThreadsNeverInterleave) {
    testing::internal::CaptureStdout();
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string line(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) diag::write_line(line);
        });
    }
    for (auto& thread : threads) thread.join();
    diag::write_raw("raw");
    const std::string output = testing::internal::GetCapturedStdout();

    std::istringstream lines(output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line) && line != "raw") {
        ASSERT_EQ(line.size(), 100u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(line, "raw");
}
