// Relay benchmark: bulk throughput and 64-byte round trips through one relay against a direct
// loopback connection, the time to set up 200 relays against opening 200 plain listeners, and
// the memory, threads and CPU of 200 idle relays against the process without them. After the
// Google Benchmark table it prints each figure as a ratio to its baseline from the same run.
//
// The relays' diagnostic lines go to /dev/null; the report goes to the original standard output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "relay/device_registry.h"
#include "relay/device_row_sink.h"
#include "relay/relay_plan.h"
#include "relay/relay_worker.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/must.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_fixtures::echo;
using test_fixtures::LoopbackServer;
using test_fixtures::must;

constexpr std::size_t kBulkChunk = 16 * 1024 * 1024;  // bytes per bulk iteration
constexpr std::size_t kRoundTripSize = 64;
constexpr int kRelayCount = 200;

// Figures each benchmark leaves for the closing ratios.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> values;
    return values;
}

void receive_exactly(Socket& socket, char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t got = must(socket.receive(data, size), "receive");
        if (got == 0) throw std::runtime_error("peer closed");
        data += got;
        size -= got;
    }
}

// Reads everything; answers one byte after each kBulkChunk bytes, each answer at once.
void sink(Socket& connection) {
    connection.set_no_delay();
    std::vector<char> buffer(1 << 16);
    std::size_t counted = 0;
    for (;;) {
        auto received = connection.receive(buffer.data(), buffer.size());
        if (!std::holds_alternative<std::size_t>(received)) return;
        const std::size_t size = std::get<std::size_t>(received);
        if (size == 0) return;
        counted += size;
        while (counted >= kBulkChunk) {
            counted -= kBulkChunk;
            if (connection.send_all("!", 1)) return;
        }
    }
}

// Sends back everything, each answer at once.
void echo_without_delay(Socket& connection) {
    connection.set_no_delay();
    echo(connection);
}

class CountingRows : public DeviceRowSink {
  public:
    void append_device_row(const DeviceRow& row) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_addresses.push_back(row.relay_address);
        m_changed.notify_all();
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, 60s, [&] { return m_addresses.size() >= count; })) {
            throw std::runtime_error("relays not set up in time");
        }
        return m_addresses;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_addresses;
};

// One relay worker serving `count` relays to the phone on `phone_port`; stopped and joined on
// destruction.
class Relays {
  public:
    Relays(int count, std::uint16_t phone_port)
        : m_context{[] { return std::optional<std::string>("127.0.0.1"); }, m_registry, m_rows,
                    [](const std::string&) {}, &m_stop} {
        std::vector<RentalEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries.push_back(RelayPlan{"Phone-" + std::to_string(i) + "-T",
                                        {"127.0.0.1", phone_port},
                                        "127.0.0.1:" + std::to_string(phone_port),
                                        "2030-01-01",
                                        "ok"});
        }
        m_worker = std::thread(
            [this, entries = std::move(entries)] { start_proxy(entries, "bench", m_context); });
    }
    ~Relays() {
        m_stop = true;
        m_worker.join();
    }
    std::vector<std::string> wait_until_open(std::size_t count) { return m_rows.wait_for(count); }

  private:
    DeviceRegistry m_registry;
    CountingRows m_rows;
    std::atomic<bool> m_stop{false};
    RelayWorkerContext m_context;
    std::thread m_worker;
};

std::uint16_t port_of(const std::string& relay_address) {
    return static_cast<std::uint16_t>(
        std::stoi(relay_address.substr(relay_address.rfind(':') + 1)));
}

Socket connect_client(std::uint16_t port) {
    Socket client = must(connect_tcp("127.0.0.1", port), "connect");
    client.set_no_delay();
    return client;
}

// Runs `body` against a client connected directly (relay = false) or through one relay.
template <typename Body>
void with_client(bool relay, LoopbackServer::Serve serve, Body body) {
    LoopbackServer phone(std::move(serve));
    if (!relay) {
        Socket client = connect_client(phone.port());
        body(client);
        return;
    }
    Relays relays(1, phone.port());
    Socket client = connect_client(port_of(relays.wait_until_open(1)[0]));
    body(client);
    client.shutdown_both();
}

void BM_Bulk(benchmark::State& state) {
    const bool relay = state.range(0) != 0;
    const std::vector<char> chunk(kBulkChunk, 'x');
    with_client(relay, sink, [&](Socket& client) {
        std::size_t bytes = 0;
        const auto start = Clock::now();
        for (auto _ : state) {
            must(client.send_all(chunk.data(), chunk.size()), "send");
            char ack;
            receive_exactly(client, &ack, 1);
            bytes += chunk.size();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
        figures()[relay ? "bulk relay" : "bulk direct"] = static_cast<double>(bytes) / seconds;
    });
}
BENCHMARK(BM_Bulk)->ArgName("relay")->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime();

void BM_RoundTrip64(benchmark::State& state) {
    const bool relay = state.range(0) != 0;
    const std::string message(kRoundTripSize, 'r');
    with_client(relay, echo_without_delay, [&](Socket& client) {
        char answer[kRoundTripSize];
        std::int64_t trips = 0;
        const auto start = Clock::now();
        for (auto _ : state) {
            must(client.send_all(message.data(), message.size()), "send");
            receive_exactly(client, answer, sizeof answer);
            ++trips;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures()[relay ? "round trip relay" : "round trip direct"] =
            seconds / static_cast<double>(trips);
    });
}
BENCHMARK(BM_RoundTrip64)->ArgName("relay")->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime();

// Relay: start_proxy with 200 records until the 200th row. Baseline: 200 plain listeners on
// loopback opened the same way (address reuse, bind, listen) on ports the system picks.
void BM_Setup200(benchmark::State& state) {
    const bool relay = state.range(0) != 0;
    double total = 0;
    for (auto _ : state) {
        if (relay) {
            const auto start = Clock::now();
            Relays relays(kRelayCount, 9);
            relays.wait_until_open(kRelayCount);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
        } else {
            const auto start = Clock::now();
            std::vector<Socket> listeners;
            for (int i = 0; i < kRelayCount; ++i) {
                Socket listener = must(Socket::open_tcp(), "socket");
                must(listener.set_address_reuse(), "reuse");
                must(listener.bind("127.0.0.1", 0), "bind");
                must(listener.listen(5), "listen");
                listeners.push_back(std::move(listener));
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
        }
    }
    figures()[relay ? "setup relay" : "setup direct"] =
        total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Setup200)->ArgName("relay")->Arg(0)->Arg(1)->Iterations(5)->UseManualTime();

long status_field_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Memory, threads and CPU while idle: first without relays, then with 200 open and nothing
// connecting (the worker only wakes once a second).
void BM_Idle200(benchmark::State& state) {
    const bool relay = state.range(0) != 0;
    std::unique_ptr<Relays> relays;
    if (relay) {
        relays = std::make_unique<Relays>(kRelayCount, 9);
        relays->wait_until_open(kRelayCount);
    }
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    for (auto _ : state) std::this_thread::sleep_for(3s);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = (cpu_seconds() - cpu_before) / wall;
    const double rss = static_cast<double>(status_field_kib("VmRSS"));
    const double threads = static_cast<double>(status_field_kib("Threads"));
    state.counters["rss_kib"] = rss;
    state.counters["threads"] = threads;
    state.counters["cpu_share"] = cpu;
    const std::string key = relay ? "idle relay" : "idle direct";
    figures()[key + " rss"] = rss;
    figures()[key + " threads"] = threads;
    figures()[key + " cpu"] = cpu;
}
BENCHMARK(BM_Idle200)->ArgName("relay")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

void print_ratios(std::ostream& out) {
    auto& f = figures();
    auto value = [&f](const std::string& key) { return f.count(key) ? f[key] : 0.0; };
    char line[256];
    out << "\nRelay figures against their baselines from this run:\n";
    std::snprintf(line, sizeof line,
                  "  bulk throughput      relay %8.1f MiB/s  direct %8.1f MiB/s  ratio %.2f "
                  "(aim >= 0.20)\n",
                  value("bulk relay") / 1048576, value("bulk direct") / 1048576,
                  value("bulk relay") / value("bulk direct"));
    out << line;
    std::snprintf(line, sizeof line,
                  "  64-byte round trip   relay %8.1f us     direct %8.1f us     ratio %.2f "
                  "(aim <= 1.5)\n",
                  value("round trip relay") * 1e6, value("round trip direct") * 1e6,
                  value("round trip relay") / value("round trip direct"));
    out << line;
    std::snprintf(line, sizeof line,
                  "  set up 200           relay %8.1f ms     direct %8.1f ms     ratio %.1f "
                  "(aim: relay < 1000 ms)\n",
                  value("setup relay") * 1e3, value("setup direct") * 1e3,
                  value("setup relay") / value("setup direct"));
    out << line;
    std::snprintf(line, sizeof line,
                  "  200 idle relays      RSS %.0f KiB vs %.0f KiB without (ratio %.2f); threads "
                  "%.0f vs %.0f (ratio %.2f); CPU %.4f%% vs %.4f%% of one core\n",
                  value("idle relay rss"), value("idle direct rss"),
                  value("idle relay rss") / value("idle direct rss"), value("idle relay threads"),
                  value("idle direct threads"),
                  value("idle relay threads") / value("idle direct threads"),
                  value("idle relay cpu") * 100, value("idle direct cpu") * 100);
    out << line;
}

}  // namespace

int main(int argc, char** argv) {
    // The report keeps the original standard output; the relays' diagnostic lines are dropped.
    const int report_fd = ::dup(STDOUT_FILENO);
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratios(report);
    return 0;
}
