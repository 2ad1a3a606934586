#include "app/program_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The executable's own folder, whatever the first argument claims (a relative name, a name
// found on the search path, or a stale path).
TEST(ProgramDirectoryTest, IsTheFolderOfTheRunningExecutable) {
    const std::string expected = fs::canonical("/proc/self/exe").parent_path().string();
    for (const char* argv0 : {"app_tests", "./app_tests", "/nowhere/TALVERO", ""}) {
        SCOPED_TRACE(argv0);
        EXPECT_EQ(program_directory(argv0), expected);
    }
}

}  // namespace
