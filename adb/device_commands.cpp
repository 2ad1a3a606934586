// The device commands as requests to adb's server; each platform's names and kill-by-name
// command are in device_commands_posix.cpp and device_commands_win.cpp.
#include "adb/device_commands.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "adb/adb_host_requests.h"
#include "adb/adb_listing.h"
#include "adb/adb_request_slots.h"
#include "adb/adb_server_client.h"
#include "adb/adb_server_start.h"
#include "common/diagnostic.h"
#include "common/guarded.h"
#include "common/throttled_lines.h"
#include "platform/process_runner.h"

namespace {

using std::chrono::milliseconds;
using Answer = std::variant<std::string, AdbTalkError>;
using Clock = std::chrono::steady_clock;

// How many times one start runs the server when it ends at once without any server answering.
constexpr int kServerLaunches = 3;

bool answered_by_a_server(const Answer& answer) {
    const auto* error = std::get_if<AdbTalkError>(&answer);
    return error == nullptr || error->kind == AdbTalkFailure::Refused;
}

bool nothing_listens(const Answer& answer) {
    const auto* error = std::get_if<AdbTalkError>(&answer);
    return error != nullptr && error->kind == AdbTalkFailure::NoServer;
}

}  // namespace

struct DeviceCommands::Shared {
    Shared(CommandRunner& runner_, DeviceCommandNames names_, std::optional<std::uint16_t> port_,
           AdbRequestTimes times_)
        : runner(runner_), names(std::move(names_)), port(port_), times(times_) {}

    CommandRunner& runner;
    const DeviceCommandNames names;
    const std::optional<std::uint16_t> port;
    const AdbRequestTimes times;

    void set_found(std::function<void()> found) {
        std::lock_guard<std::mutex> lock(m_found_mutex);
        m_found = std::move(found);
    }

    void found() const {
        std::function<void()> found;
        {
            std::lock_guard<std::mutex> lock(m_found_mutex);
            found = m_found;
        }
        if (found) found();
    }

    // Lines that can come in floods (a start per request while adb can't be started), one a
    // minute per key with a count of those held back.
    void write_throttled(const std::string& key, const std::string& line) {
        std::lock_guard<std::mutex> lock(m_lines_mutex);
        m_lines.write(key, line, Clock::now());
    }

    // Whether there is a port to ask on; a line says so when not.
    bool has_port() {
        if (port) return true;
        write_throttled("no adb port",
                        "ANDROID_ADB_SERVER_PORT is not a port: nothing is asked of adb");
        return false;
    }

    // One request in one of the process's slots.
    [[nodiscard]] Answer talk(const std::string& request, milliseconds limit) {
        Answer answer = AdbTalkError{};
        adb_request_slots().run([&] { answer = run_adb_host_request(*port, request, limit); });
        if (answered_by_a_server(answer)) found();
        return answer;
    }

    // The request; when nothing listens on the port, a server start, then the request again.
    [[nodiscard]] Answer request(const std::string& request, milliseconds limit) {
        Answer answer = talk(request, limit);
        if (!nothing_listens(answer)) return answer;
        start_server();
        return talk(request, limit);
    }

    void start_server() {
        if (!has_port()) return;
        adb_server_start().run([this] { start_now(); });
    }

    // Whether a server answers host:version before `deadline`, looked at every `poll` while the
    // started `child` runs, and once more after it ended (a server that took the port meanwhile
    // answers); `ended` tells whether the child ended.
    [[nodiscard]] bool server_answers_after_start(DetachedChild& child, Clock::time_point deadline,
                                                  milliseconds poll, bool& ended) {
        ended = false;
        const long long most_looks = times.server_start.count() / poll.count() + 2;
        for (long long look = 0; look < most_looks; ++look) {
            if (adb_server_answers(*port, times.server_probe)) {
                found();
                return true;
            }
            if (ended || Clock::now() >= deadline) return false;
            ended = !child.running();
            if (!ended) std::this_thread::sleep_for(poll);
        }
        return false;
    }

    void start_now() {
        // Any answer, of any version, a FAIL too, is a server: none of its own is started, and
        // none is ever ended (adb's own start-server would end one of another version).
        if (adb_server_answers(*port, times.server_probe)) return;
        const std::string port_text = std::to_string(*port);
        const std::vector<std::string> argv{names.adb_path, "-P", port_text, "nodaemon", "server"};
        write_throttled("adb server start",
                        "Starting an adb server: " + program_named_in_full(names.adb_path) +
                            " -P " + port_text + " nodaemon server, its output in " +
                            names.server_log);
        // A server that ended at once may have met the port still held by one that is ending
        // (an adb kill-server a moment ago): it is started again, a few times within the wait.
        const auto deadline = Clock::now() + times.server_start;
        const auto poll = std::max(times.server_poll, milliseconds(1));
        bool ended = false;
        for (int launch = 0; launch < kServerLaunches && Clock::now() < deadline; ++launch) {
            if (launch > 0) std::this_thread::sleep_for(poll);
            const std::unique_ptr<DetachedChild> child =
                runner.start_detached(argv, names.server_log);
            if (!child) return;  // the runner said why
            if (server_answers_after_start(*child, deadline, poll, ended)) return;
            if (!ended) break;  // still running, and silent for the whole wait
        }
        write_throttled(
            "adb server silent",
            "No adb server answers on port " + port_text + " after the start (" +
                (ended ? "the server ended"
                       : "within " + std::to_string(times.server_start.count()) + " ms") +
                "); its output is in " + names.server_log);
    }

    void disconnect(const std::string& serial) {
        if (!has_port()) return;
        diag::write_line(adb_client_line(request("host:disconnect:" + serial, times.request)));
    }

  private:
    mutable std::mutex m_found_mutex;
    std::function<void()> m_found;  // guarded by m_found_mutex
    std::mutex m_lines_mutex;
    ThrottledLines m_lines;  // guarded by m_lines_mutex
};

std::string adb_server_log_path(const std::string& program_log) {
    std::filesystem::path folder;
    if (!program_log.empty()) {
        folder = std::filesystem::u8path(program_log).parent_path();
    } else {
        std::error_code error;
        folder = std::filesystem::temp_directory_path(error);
    }
    return (folder / "adb-server.log").u8string();
}

DeviceCommands::DeviceCommands(CommandRunner& runner, DeviceCommandNames names,
                               std::optional<std::uint16_t> server_port, AdbRequestTimes times)
    : m_shared(std::make_shared<Shared>(runner, std::move(names), server_port, times)) {}

void DeviceCommands::set_server_found(std::function<void()> found) {
    m_shared->set_found(std::move(found));
}

void DeviceCommands::Connect_Device(const std::string& serial) {
    if (!m_shared->has_port()) return;
    diag::write_line(
        adb_client_line(m_shared->request("host:connect:" + serial, m_shared->times.connect)));
}

void DeviceCommands::start_server() { m_shared->start_server(); }

void DeviceCommands::Disconnect_Device(const std::string& serial) { m_shared->disconnect(serial); }

void DeviceCommands::disconnect_all() {
    if (!m_shared->has_port()) return;
    (void)m_shared->request("host:disconnect:", m_shared->times.request);
}

std::vector<std::string> DeviceCommands::get_list_devices_TCP() {
    if (!m_shared->has_port()) return {};
    const Answer answer = m_shared->request("host:devices", m_shared->times.request);
    if (std::holds_alternative<AdbTalkError>(answer)) {
        diag::write_line(adb_client_line(answer));
        return {};
    }
    const AdbListing listing = parse_adb_listing(adb_devices_text(std::get<std::string>(answer)));
    for (const std::string& piece : listing.pieces_looked_at) diag::write_line(piece);
    std::vector<std::string> serials;
    for (const AdbDevice& device : listing.network_devices) serials.push_back(device.serial);
    return serials;
}

void DeviceCommands::DisAllDevice(std::chrono::milliseconds limit) {
    disconnect_each(get_list_devices_TCP(), limit);
}

void DeviceCommands::disconnect_each(const std::vector<std::string>& serials,
                                     std::chrono::milliseconds limit) {
    if (serials.empty()) return;
    // The serials and the count of those not yet answered, shared with the threads: they own it,
    // and the commands, with the call that started them, however long they take.
    struct Work {
        std::mutex mutex;
        std::condition_variable answered;
        std::vector<std::string> serials;
        std::size_t next = 0;  // the next serial a thread takes
        std::size_t left = 0;  // not answered yet
    };
    auto work = std::make_shared<Work>();
    work->serials = serials;
    work->left = serials.size();
    // No more threads than requests may run at once: the others would only wait for a slot.
    const std::size_t thread_count = std::min(serials.size(), kAdbRequestsAtOnce);
    std::size_t started = 0;
    for (; started < thread_count; ++started) {
        try {
            std::thread([shared = m_shared, work] {
                for (;;) {
                    std::string serial;
                    {
                        std::lock_guard<std::mutex> lock(work->mutex);
                        if (work->next == work->serials.size()) return;
                        serial = work->serials[work->next++];
                    }
                    run_guarded(
                        "disconnect of " + serial + " failed", [&] { shared->disconnect(serial); },
                        /*unknown=*/"");
                    {
                        std::lock_guard<std::mutex> lock(work->mutex);
                        --work->left;
                    }
                    work->answered.notify_all();
                }
            }).detach();
        } catch (const std::system_error& error) {
            // The threads started take the serials of those that could not start.
            diag::write_line(std::string("no thread to disconnect with: ") + error.what());
            break;
        }
    }
    if (started == 0) return;
    std::unique_lock<std::mutex> lock(work->mutex);
    work->answered.wait_for(lock, limit, [&] { return work->left == 0; });
}

void DeviceCommands::end_adb() {
    m_shared->runner.run(end_by_image_name_command(m_shared->names.adb_image), OutputMode::Discard);
}

void DeviceCommands::end_program() {
    m_shared->runner.run(end_by_image_name_command(m_shared->names.program_image),
                         OutputMode::Discard);
}
