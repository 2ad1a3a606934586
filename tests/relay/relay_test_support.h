#pragma once

// Helpers for the relay tests: loopback servers standing in for phones, clients with bounded
// reads, digests, and a relay worker run on a thread of its own. Portable (POSIX and Winsock).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "relay/connection_count.h"
#include "relay/device_registry.h"
#include "relay/device_row_sink.h"
#include "relay/phone_address.h"
#include "relay/relay_doors.h"
#include "relay/relay_plan.h"
#include "relay/relay_worker.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/socket_client.h"

namespace relay_test {

using namespace std::chrono_literals;

// The phone stand-in and its echoing serve function, shared with the relay benchmark.
using test_fixtures::echo;
using test_fixtures::LoopbackServer;

// Clients with bounded reads, shared with the socket tests.
using test_fixtures::closed_within;
using test_fixtures::connect_to;
using test_fixtures::echoes;
using test_fixtures::local_port;
using test_fixtures::port_of;
using test_fixtures::receive_exactly;
using test_fixtures::refusing_loopback_socket;

// Records the diagnostic lines.
using test_fixtures::DiagnosticRecorder;

// A serve function for LoopbackServer: sends `greeting`, then echoes.
[[nodiscard]] LoopbackServer::Serve greet_then_echo(std::string greeting);

// One accepted connection joined to `phone` by handle_client, holding `slot` while it lives;
// returns the adb-side client.
[[nodiscard]] Socket join_through_relay(const PhoneAddress& phone, ConnectionCount::Slot slot = {});

// The phone address of a loopback server.
[[nodiscard]] PhoneAddress phone_at(const LoopbackServer& server);

// 64-bit FNV-1a of the bytes.
[[nodiscard]] std::uint64_t digest(const char* data, std::size_t size);

// `size` pseudo-random bytes from `seed`.
[[nodiscard]] std::string random_bytes(std::size_t size, unsigned seed);

// A plan named `name` for `phone`.
[[nodiscard]] RelayPlan plan_to(const std::string& name, const LoopbackServer& phone);

// Collects device rows; waits for a count with a bound.
class RecordingRows : public DeviceRowSink {
  public:
    void append_device_row(const DeviceRow& row) override;
    [[nodiscard]] bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s);
    std::vector<DeviceRow> rows();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DeviceRow> m_rows;
};

// How a WorkerRun's workers are set up (RelayWorkerDeps' fields of the same names).
struct WorkerOptions {
    std::string own_ipv4 = "127.0.0.1";
    int listen_backlog = 5;
    RelayDoors* doors = nullptr;
    std::chrono::milliseconds phone_dial_limit = kDialTimeLimit;
    // The own address followed, and which relays follow it (RelayWorkerDeps); the moves are
    // recorded.
    const OwnAddressWatch* address_watch = nullptr;
    std::function<bool(const std::string& relay_address)> follows_address = nullptr;
};

// Relay workers on threads of their own, sharing one registry and row sink, with connect
// commands and unreachable phones (RelayWorkerDeps::phone_unreachable) recorded. The destructor
// sets the stop flag and joins the workers (each notices it within its one-second wait).
class WorkerRun {
  public:
    explicit WorkerRun(const WorkerOptions& options);
    explicit WorkerRun(std::string own_ipv4 = "127.0.0.1");
    // With the listeners' backlog set to `listen_backlog`.
    WorkerRun(std::string own_ipv4, int listen_backlog);
    ~WorkerRun();
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    // Starts start_proxy(entries, token) on a new thread.
    void start(std::vector<RentalEntry> entries, const std::string& token);
    // Starts a worker for the plans and waits (10 s at most) for their rows; returns every row
    // there is then, those of earlier workers first.
    [[nodiscard]] std::vector<DeviceRow> open(const std::vector<RelayPlan>& plans,
                                              const std::string& token);
    // Whether every worker started so far has returned within `limit`.
    [[nodiscard]] bool all_returned_within(std::chrono::milliseconds limit);
    std::vector<std::string> connects();
    // The moves told (RelayWorkerDeps::moved), in order: "old -> new".
    std::vector<std::string> moves();
    // The relay addresses phone_unreachable was told, in order.
    std::vector<std::string> unreachable();
    // When each of those connections' dials to the phone began, in the same order.
    std::vector<std::chrono::steady_clock::time_point> unreachable_dials_began();

    DeviceRegistry registry;
    RecordingRows rows;

  private:
    std::string m_own_ipv4;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_running{0};
    std::mutex m_mutex;
    std::vector<std::string> m_connects;
    std::vector<std::string> m_moves;
    struct Told {
        std::mutex mutex;
        std::vector<std::string> relays;
        std::vector<std::chrono::steady_clock::time_point> dials_began;
    };
    std::shared_ptr<Told> m_unreachable = std::make_shared<Told>();
    RelayWorkerDeps m_context;
    std::vector<std::thread> m_threads;
};

// How often `piece` occurs in `text`.
[[nodiscard]] inline std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace relay_test
