#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/open_files_limit.h"
#include "platform/process_runner.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/fixtures/wait_until.h"

namespace {

using test_fixtures::ChildProcess;
using test_fixtures::TemporaryFolder;

// Whether this process has no child left to reap (no zombie, nothing running).
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

struct ModeCase {
    const char* name;
    OutputMode mode;
    std::string returned;
    std::string diagnostic;
};

// Failure output names the case.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ProcessRunnerModes : public testing::TestWithParam<ModeCase> {};

TEST_P(ProcessRunnerModes, HandleStandardOutputByModeAndDropErrorOutput) {
    const ModeCase& c = GetParam();
    ProcessRunner runner;
    test_fixtures::DiagnosticRecorder recorder;
    const std::string returned = runner.run(
        {"/bin/sh", "-c", "printf 'out\\000put\\n'; printf 'error\\n' >&2; exit 3"}, c.mode);
    EXPECT_EQ(recorder.take(), c.diagnostic);
    EXPECT_EQ(returned, c.returned);
    EXPECT_TRUE(no_children_left());
}

const ModeCase kModeCases[] = {
    {"Capture", OutputMode::Capture, std::string("out\0put\n", 8), ""},
    {"PassThrough", OutputMode::PassThrough, "", std::string("out\0put\n", 8)},
    {"Discard", OutputMode::Discard, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Modes, ProcessRunnerModes, testing::ValuesIn(kModeCases),
                         test_fixtures::NameOfCase());

struct HangCase {
    const char* name;
    OutputMode mode;
    std::string returned;  // what the program wrote before its time was up
};

void PrintTo(const HangCase& c, std::ostream* out) { *out << c.name; }

class ProcessRunnerTimeLimit : public testing::TestWithParam<HangCase> {};

// A program that hangs is killed and reaped at the limit, with a line, in every mode.
TEST_P(ProcessRunnerTimeLimit, EndsAHungProgramWithALine) {
    ProcessRunner runner(std::chrono::milliseconds(2000));
    test_fixtures::DiagnosticRecorder recorder;
    const auto started = std::chrono::steady_clock::now();
    const std::string returned =
        runner.run({"/bin/sh", "-c", "printf early; exec sleep 60"}, GetParam().mode);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string output = recorder.take();
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(returned, GetParam().returned);
    EXPECT_NE(output.find("Command ended after its time limit of 2000 ms: /bin/sh -c printf early; "
                          "exec sleep 60\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(no_children_left());
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessRunnerTimeLimit,
                         testing::Values(HangCase{"Capture", OutputMode::Capture, "early"},
                                         HangCase{"PassThrough", OutputMode::PassThrough, ""},
                                         HangCase{"Discard", OutputMode::Discard, ""}),
                         test_fixtures::NameOfCase());

// A program that closes its output but stays on is waited for only until the limit as well.
TEST(ProcessRunner, TimeLimitHoldsAfterTheOutputCloses) {
    ProcessRunner runner(std::chrono::milliseconds(2000));
    test_fixtures::DiagnosticRecorder recorder;
    EXPECT_EQ(runner.run({"/bin/sh", "-c", "printf done; exec >&-; sleep 60"}, OutputMode::Capture),
              "done");
    EXPECT_NE(recorder.take().find("time limit"), std::string::npos);
    EXPECT_TRUE(no_children_left());
}

TEST(ProcessRunner, GivesTheChildNoInput) {
    ProcessRunner runner;
    EXPECT_EQ(runner.run({"/bin/sh", "-c", "cat; echo end"}, OutputMode::Capture), "end\n");
}

TEST(ProcessRunner, LooksUpABareNameOnThePath) {
    ProcessRunner runner;
    EXPECT_EQ(runner.run({"printf", "%s", "found"}, OutputMode::Capture), "found");
}

// A bare name is looked for as execvp does: past a folder without it and past a file of that
// name that can't be run; only when nothing can be run is the reason "Permission denied".
TEST(ProcessRunner, TheSearchPathGoesOnPastWhatCannotBeRun) {
    TemporaryFolder folder;
    const auto not_executable = folder.path() / "with-file" / "talvero-test-program";
    std::filesystem::create_directory(not_executable.parent_path());
    std::ofstream(not_executable) << "#!/bin/sh\necho wrong\n";
    std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read);
    const auto runnable = folder.path() / "with-program" / "talvero-test-program";
    std::filesystem::create_directory(runnable.parent_path());
    std::ofstream(runnable) << "#!/bin/sh\necho right\n";
    std::filesystem::permissions(runnable, std::filesystem::perms::owner_all);
    const std::string missing = (folder.path() / "missing").string();
    const char* const saved = std::getenv("PATH");
    const std::string saved_path = saved != nullptr ? saved : "";
    ProcessRunner runner(std::chrono::seconds(30),
                         [] { return ProcessRunner::Clock::time_point{}; });
    test_fixtures::DiagnosticRecorder recorder;

    ::setenv("PATH",
             (missing + ":" + not_executable.parent_path().string() + ":" +
              runnable.parent_path().string())
                 .c_str(),
             1);
    const std::string found = runner.run({"talvero-test-program"}, OutputMode::Capture);
    ::setenv("PATH", (missing + ":" + not_executable.parent_path().string()).c_str(), 1);
    const std::string denied = runner.run({"talvero-test-program"}, OutputMode::Capture);
    ::setenv("PATH", saved_path.c_str(), 1);

    EXPECT_EQ(found, "right\n");
    EXPECT_EQ(denied, "");
    EXPECT_EQ(recorder.take(), "Cannot start talvero-test-program: Permission denied\n");
}

// The program raises its own soft limit of open files for a big farm; the programs it starts get
// the one it started with: adb's server uses select(), which fails past descriptor 1023.
TEST(ProcessRunner, AProgramGetsTheOpenFilesLimitThisProcessStartedWith) {
    constexpr rlim_t kStartedWith = 1000;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= kStartedWith) GTEST_SKIP() << "hard limit " << limit.rlim_max;
    limit.rlim_cur = kStartedWith;  // as a desktop session starts it: 1024 of 524288, say
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    EXPECT_EQ(raise_open_files_limit(), std::nullopt);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max) << "this process's own soft limit is raised";
    ProcessRunner runner;
    EXPECT_EQ(runner.run({"/bin/sh", "-c", "ulimit -Sn; ulimit -Hn"}, OutputMode::Capture),
              std::to_string(kStartedWith) + "\n" + std::to_string(limit.rlim_max) + "\n");
}

struct ChildLimitCase {
    const char* name;
    rlim_t soft;  // this process's limits when raise_open_files_limit runs
    rlim_t hard;
    rlim_t child_soft;
};

void PrintTo(const ChildLimitCase& c, std::ostream* out) { *out << c.name; }

class ProcessRunnerChildLimit : public testing::TestWithParam<ChildLimitCase> {};

// Every child starts with a soft limit of open files of at most 1024 (adb's server aborts on a
// descriptor past 1023), whatever this process's own, its hard limit left as it is.
TEST_P(ProcessRunnerChildLimit, IsTheOriginalSoftLimitAtMost1024) {
    const ChildLimitCase& c = GetParam();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Without root a lowered hard limit can't be raised again for the tests after this one.
    if (::geteuid() != 0) GTEST_SKIP() << "setting the hard limit needs root";
    const rlimit wanted{c.soft, c.hard};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &wanted), 0);

    const auto raise_failure = raise_open_files_limit();
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    const std::string child =
        ProcessRunner().run({"/bin/sh", "-c", "ulimit -Sn; ulimit -Hn"}, OutputMode::Capture);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(raise_failure, std::nullopt);
    EXPECT_EQ(own.rlim_cur, c.hard) << "this process's own soft limit is raised";
    EXPECT_EQ(child, std::to_string(c.child_soft) + "\n" + std::to_string(c.hard) + "\n");
}

const ChildLimitCase kChildLimitCases[] = {
    {"SoftAndHardEqualAbove1024", 20000, 20000, 1024},
    {"SoftAbove1024", 4096, 20000, 1024},
    {"SoftBelow1024", 500, 20000, 500},
};

INSTANTIATE_TEST_SUITE_P(Limits, ProcessRunnerChildLimit, testing::ValuesIn(kChildLimitCases),
                         test_fixtures::NameOfCase());

TEST(ProcessRunner, AChildKilledBySignalStillGivesItsOutput) {
    ProcessRunner runner;
    EXPECT_EQ(runner.run({"/bin/sh", "-c", "printf partial; kill -KILL $$"}, OutputMode::Capture),
              "partial");
    EXPECT_TRUE(no_children_left());
}

// Output: none; the diagnostic output: one line naming the program and the system's reason
// (then none within the minute, which stands still here).
TEST(ProcessRunner, AProgramThatCannotStartGivesNoOutputOneLineAndLeavesNoChild) {
    TemporaryFolder folder;
    const auto not_executable = folder.path() / "script";
    std::ofstream(not_executable) << "#!/bin/sh\necho ran\n";
    std::filesystem::permissions(
        not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::vector<std::pair<std::string, std::string>> programs{
        {(folder.path() / "missing").string(), "No such file or directory"},
        {"talvero-no-such-program", "No such file or directory"},
        {not_executable.string(), "Permission denied"},
        {folder.path().string(), "Permission denied"}};
    ProcessRunner runner(std::chrono::seconds(30),
                         [] { return ProcessRunner::Clock::time_point{}; });
    for (const auto& [program, reason] : programs) {
        test_fixtures::DiagnosticRecorder recorder;
        for (const OutputMode mode :
             {OutputMode::Capture, OutputMode::PassThrough, OutputMode::Discard}) {
            EXPECT_EQ(runner.run({program, "devices"}, mode), "") << program;
            EXPECT_TRUE(no_children_left()) << program;
        }
        EXPECT_EQ(recorder.take(), "Cannot start " + program + ": " + reason + "\n");
    }
    EXPECT_EQ(runner.run({}, OutputMode::Capture), "");
}

TEST(ProcessRunner, EveryArgumentArrivesAsOneWordWhateverItHolds) {
    TemporaryFolder folder;
    const std::string marker = (folder.path() / "ran").string();
    const std::vector<std::string> words{"a b",
                                         "\"quoted\"",
                                         "'single'",
                                         "a;touch " + marker,
                                         "a&b",
                                         "a|b",
                                         "$(touch " + marker + ")",
                                         "`touch " + marker + "`",
                                         "line\nbreak",
                                         "",
                                         "*",
                                         "\\",
                                         "tab\there",
                                         "h\xc3\xa9llo",
                                         "--",
                                         "-c"};
    // The test's own shell prints each word it was given, NUL-terminated.
    std::vector<std::string> argv{"/bin/sh", "-c", "printf '%s\\000' \"$@\"", "sh"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string expected;
    for (const auto& word : words) expected += word + '\0';

    ProcessRunner runner;
    EXPECT_EQ(runner.run(argv, OutputMode::Capture), expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunner, ReadsOutputOfSeveralMebibytesWhole) {
    TemporaryFolder folder;
    const auto big_file = folder.path() / "big";
    std::string content;
    for (int i = 0; content.size() < 6u * 1024 * 1024; ++i) {
        content += "10.0.0." + std::to_string(i % 250) + ":" + std::to_string(i) + "\tdevice\n";
    }
    std::ofstream(big_file, std::ios::binary) << content;
    ProcessRunner runner;
    const std::string output = runner.run({"/bin/cat", big_file.string()}, OutputMode::Capture);
    EXPECT_EQ(output.size(), content.size());
    EXPECT_TRUE(output == content);
}

TEST(ProcessRunner, ServesManyThreadsAtOnce) {
    ProcessRunner runner;
    constexpr int kThreads = 8;
    constexpr int kRuns = 25;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRuns; ++i) {
                const std::string word = std::to_string(t) + "-" + std::to_string(i);
                if (runner.run({"printf", "%s", word}, OutputMode::Capture) != word) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    EXPECT_TRUE(no_children_left());
}

// A listener on 127.0.0.1 with a port of the system's choosing; -1 on failure.
int open_listener(int extra_type_flags, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | extra_type_flags, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 5) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool can_listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 5) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

struct ListenerCase {
    const char* name;
    int type_flags;
};

// Failure output names the case.
void PrintTo(const ListenerCase& c, std::ostream* out) { *out << c.name; }

class ListenerNotInherited : public testing::TestWithParam<ListenerCase> {};

// The child's own child outlives the runner call, as an adb server started by `adb connect`
// does; the port must still be free once this process closes its listener.
TEST_P(ListenerNotInherited, ByAProgramThatOutlivesTheCall) {
    int port = 0;
    const int listener = open_listener(GetParam().type_flags, port);
    ASSERT_GE(listener, 0);
    ProcessRunner runner;
    const std::string printed = runner.run(
        {"/bin/sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $!"}, OutputMode::Capture);
    const pid_t sleeper = static_cast<pid_t>(std::atoi(printed.c_str()));
    ASSERT_GT(sleeper, 0) << printed;
    const bool sleeper_running = ::kill(sleeper, 0) == 0;
    ::close(listener);
    const bool port_free = can_listen_on(port);
    ::kill(sleeper, SIGKILL);  // not this process's child: its new parent reaps it
    EXPECT_TRUE(sleeper_running);
    EXPECT_TRUE(port_free);
}

const ListenerCase kListenerCases[] = {
    {"CloseOnExecListener", SOCK_CLOEXEC},
    // The runner closes what the child doesn't need even where a library forgot close-on-exec.
    {"InheritableListener", 0},
};

INSTANTIATE_TEST_SUITE_P(Listeners, ListenerNotInherited, testing::ValuesIn(kListenerCases),
                         test_fixtures::NameOfCase());

}  // namespace
