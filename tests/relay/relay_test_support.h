#pragma once

// Helpers for the relay tests: loopback servers standing in for phones, clients with bounded
// reads, digests, and a relay worker run on a thread of its own. Portable (POSIX and Winsock).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/device_registry.h"
#include "bridge/device_row_sink.h"
#include "bridge/relay_worker.h"
#include "bridge/socket.h"
#include "tests/fixtures/loopback_server.h"

namespace relay_test {

using namespace std::chrono_literals;

// The phone stand-in and its echoing serve function, shared with the relay benchmark.
using test_fixtures::echo;
using test_fixtures::LoopbackServer;

// Captures standard output (the diagnostic lines) from construction until take(); released on
// destruction also when a test stops early.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string take();

  private:
    bool m_taken = false;
};

// A serve function for LoopbackServer: sends `greeting`, then echoes.
LoopbackServer::Serve greet_then_echo(std::string greeting);

// A connected socket to host:port; throws when the connection fails.
Socket connect_to(const std::string& host, std::uint16_t port);

// The port of a relay address "a.b.c.d:port".
std::uint16_t port_of(const std::string& relay_address);

// Connects to a relay address "a.b.c.d:port"; throws when the connection fails.
Socket connect_to(const std::string& relay_address);

// Receives exactly `size` bytes within `limit`; nothing when the peer closes or time runs out.
std::optional<std::string> receive_exactly(Socket& socket, std::size_t size,
                                           std::chrono::milliseconds limit = 10s);

// Whether the peer closes (end of stream or an error) within `limit`; data before is discarded.
bool closed_within(Socket& socket, std::chrono::milliseconds limit = 10s);

// Sends `text` and expects it back (through an echoing phone).
bool echoes(Socket& socket, const std::string& text);

// 64-bit FNV-1a of the bytes.
std::uint64_t digest(const char* data, std::size_t size);

// `size` pseudo-random bytes from `seed`.
std::string random_bytes(std::size_t size, unsigned seed);

// A port on 127.0.0.1 with nothing listening (bound, read and released).
std::uint16_t unused_loopback_port();

// A rental record: [id, third, first, second, address, expiry, status].
nlohmann::json rental_record(const std::string& first, const std::string& second,
                             const std::string& third, const nlohmann::json& address,
                             const nlohmann::json& expiry = "2030-01-01",
                             const nlohmann::json& status = "ok");

// A rental list result whose "data" is `data`.
RentalResult rental_list(nlohmann::json data);

// Collects device rows; waits for a count with a bound.
class RecordingRows : public DeviceRowSink {
  public:
    void append_device_row(const DeviceRow& row) override;
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s);
    std::vector<DeviceRow> rows();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DeviceRow> m_rows;
};

// Relay workers on threads of their own, sharing one registry and row sink, with connect
// commands recorded. The destructor sets the stop flag and joins the workers (each notices it
// within its one-second wait).
class WorkerRun {
  public:
    explicit WorkerRun(std::string own_ipv4 = "127.0.0.1");
    ~WorkerRun();
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    // Starts start_proxy(result, token) on a new thread.
    void start(RentalResult result, const std::string& token);
    // Whether every worker started so far has returned within `limit`.
    bool all_returned_within(std::chrono::milliseconds limit);
    std::vector<std::string> connects();

    DeviceRegistry registry;
    RecordingRows rows;

  private:
    std::string m_own_ipv4;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_running{0};
    std::mutex m_mutex;
    std::vector<std::string> m_connects;
    RelayWorkerContext m_context;
    std::vector<std::thread> m_threads;
};

}  // namespace relay_test
