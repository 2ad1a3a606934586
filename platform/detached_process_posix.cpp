// The POSIX detached start (see detached_process.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/child_start_posix.h"
#include "platform/descriptor_posix.h"
#include "platform/detached_process.h"

// Set once by the thread that reaps the process.
struct DetachedProcess::Ending {
    static constexpr std::int64_t kRunning = -1;
    std::atomic<std::int64_t> exit_code{kRunning};
};

std::optional<std::uint32_t> DetachedProcess::exit_code() const {
    const std::int64_t code = m_ending->exit_code.load(std::memory_order_acquire);
    if (code == Ending::kRunning) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

namespace {

std::int64_t exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

}  // namespace

std::variant<DetachedProcess, std::string> start_detached_process(
    const std::vector<std::string>& argv, const std::string& log_path) {
    if (argv.empty() || argv[0].empty()) return std::string("no program named");
    const Descriptor log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.get() < 0) {
        return "its log " + log_path + " can't be opened: " + std::system_category().message(errno);
    }
    const ChildStart child = start_child(argv, {log.get(), log.get()}, /*own_session=*/true);
    if (child.pid < 0) return std::system_category().message(child.error);
    // A thread waits for its end, so that it leaves no zombie while this program runs. Without
    // one it would stay a zombie once it ended: it is ended and reaped here instead.
    auto ending = std::make_shared<DetachedProcess::Ending>();
    try {
        std::thread([ending, pid = child.pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0) {
                if (errno == EINTR) continue;
                status = 0xff00;  // reaped by someone else: an exit code of 255
                break;
            }
            ending->exit_code.store(exit_code_of(status), std::memory_order_release);
        }).detach();
    } catch (const std::system_error& error) {
        ::kill(child.pid, SIGKILL);
        while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::string("no thread to wait for it: ") + error.what();
    }
    return DetachedProcess(static_cast<std::uint64_t>(child.pid), std::move(ending));
}
