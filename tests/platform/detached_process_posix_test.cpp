// The detached start on POSIX: a session of its own, only descriptors 0-2 (input /dev/null,
// output and error the log), the children's open-files limit, signals at their defaults, and
// reaped by this process when it ends. Each child is a program of the system's, ended by its PID.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/detached_process.h"
#include "platform/open_files_limit.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/wait_until.h"

namespace {

namespace fs = std::filesystem;
using test_fixtures::wait_until;

std::string proc(pid_t pid, const std::string& entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each descriptor of `pid` and what it is open on.
std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> found;
    for (const auto& entry : fs::directory_iterator(proc(pid, "fd"))) {
        std::error_code error;
        found[std::stoi(entry.path().filename().string())] =
            fs::read_symlink(entry.path(), error).string();
    }
    return found;
}

// A field of /proc/PID/status ("SigIgn"), as written there.
std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream in(proc(pid, "status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return {};
}

// Its session (field 6 of /proc/PID/stat).
long session_of(pid_t pid) {
    std::ifstream in(proc(pid, "stat"));
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = -1;
    fields >> state >> parent >> group >> session;
    return session;
}

// Its soft limit of open files, from /proc/PID/limits.
std::string soft_open_files_limit(pid_t pid) {
    std::ifstream in(proc(pid, "limits"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream words(line.substr(std::string("Max open files").size()));
            std::string soft;
            words >> soft;
            return soft;
        }
    }
    return {};
}

// Whether `pid` waits in the system call of sleep(1) now (/proc/PID/syscall names it first).
bool asleep(pid_t pid) {
    std::istringstream call(file_text(proc(pid, "syscall")));
    long number = -1;
    call >> number;
    return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

void ignore_handler(int) {}

// A child started as a farm's program would start one: its own open-files limit raised, a
// descriptor open without close-on-exec, a signal ignored, one caught, one blocked.
TEST(DetachedProcess, RunsInASessionOfItsOwnWithOnlyItsStreamsTheChildrensLimitAndDefaultSignals) {
    test_fixtures::TemporaryFolder folder;
    const fs::path log = folder.path() / "server.log";
    std::ofstream(log) << "an earlier start's output\n";
    EXPECT_EQ(raise_open_files_limit(), std::nullopt);
    const auto children_limit = children_open_files_limit();
    ASSERT_TRUE(children_limit.has_value());
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 0);
    struct sigaction ignored {
    }, caught{}, before_hup{}, before_usr1{};
    ignored.sa_handler = SIG_IGN;
    caught.sa_handler = ignore_handler;
    ::sigaction(SIGHUP, &ignored, &before_hup);
    ::sigaction(SIGUSR1, &caught, &before_usr1);
    sigset_t blocked, before_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before_mask);

    auto started = start_detached_process({"/bin/sleep", "60"}, log.string());

    ::pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
    ::sigaction(SIGHUP, &before_hup, nullptr);
    ::sigaction(SIGUSR1, &before_usr1, nullptr);
    ::close(leaked);
    ASSERT_TRUE(std::holds_alternative<DetachedProcess>(started)) << std::get<std::string>(started);
    const auto& process = std::get<DetachedProcess>(started);
    const pid_t pid = static_cast<pid_t>(process.id());
    // Once sleep sleeps, it has started and opens nothing more (its loader and its locale open
    // files of their own before).
    ASSERT_TRUE(wait_until([&] { return asleep(pid); }));

    EXPECT_EQ(session_of(pid), pid);
    const std::string log_file = fs::canonical(log).string();
    EXPECT_EQ(descriptors(pid),
              (std::map<int, std::string>{{0, "/dev/null"}, {1, log_file}, {2, log_file}}));
    EXPECT_EQ(soft_open_files_limit(pid), std::to_string(*children_limit));
    EXPECT_EQ(status_field(pid, "SigIgn"), "0000000000000000");
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(file_text(log), "") << "the log is truncated at each start";
    EXPECT_EQ(process.exit_code(), std::nullopt);

    // Ended by its PID: this process reaps it, no zombie stays.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(proc(pid, "stat")); }));
    EXPECT_TRUE(wait_until([&] { return process.exit_code().has_value(); }));
    EXPECT_EQ(process.exit_code(), std::optional<std::uint32_t>(128 + SIGKILL));
}

// What it writes, on its output and its error, lands in the log; once it has ended it is reaped
// and its exit code known.
TEST(DetachedProcess, WritesOutputAndErrorToTheLogAndIsReapedWhenItEnds) {
    test_fixtures::TemporaryFolder folder;
    const fs::path log = folder.path() / "server.log";
    auto started = start_detached_process(
        {"python3", "-c",
         "import sys; sys.stdout.write('out\\n'); sys.stdout.flush(); sys.stderr.write('err\\n'); "
         "sys.exit(3)"},
        log.string());
    ASSERT_TRUE(std::holds_alternative<DetachedProcess>(started)) << std::get<std::string>(started);
    const auto& process = std::get<DetachedProcess>(started);
    ASSERT_TRUE(wait_until([&] { return process.exit_code().has_value(); }));
    EXPECT_EQ(process.exit_code(), std::optional<std::uint32_t>(3));
    EXPECT_FALSE(fs::exists(proc(static_cast<pid_t>(process.id()), "stat")));
    EXPECT_EQ(file_text(log), "out\nerr\n");
}

// A program that can't start, or a log that can't be opened, is the system's reason.
TEST(DetachedProcess, AStartThatFailsGivesTheSystemsReason) {
    test_fixtures::TemporaryFolder folder;
    const std::string log = (folder.path() / "server.log").string();
    const auto missing = start_detached_process({(folder.path() / "ADB" / "adb").string()}, log);
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "No such file or directory");
    const std::string no_folder = (folder.path() / "no-folder" / "server.log").string();
    const auto no_log = start_detached_process({"/bin/true"}, no_folder);
    ASSERT_TRUE(std::holds_alternative<std::string>(no_log));
    EXPECT_EQ(std::get<std::string>(no_log),
              "its log " + no_folder + " can't be opened: No such file or directory");
}

}  // namespace
