// Relay benchmark: bulk throughput, its CPU seconds per GiB and 64-byte round trips through one
// relay against a direct loopback connection and against the smallest relay there is (a splice
// loop per direction, nothing else: what the machine allows when every byte crosses loopback
// twice), the time to set up 200 relays against opening 200 plain listeners, and the memory,
// threads and CPU of 200 idle relays against the process without them. After the Google
// Benchmark table it prints one table of each figure against its baseline from the same run.
//
// The relays' diagnostic lines go to /dev/null; the report goes to the original standard output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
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

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    static_cast<void>(connection.set_no_delay());  // a bench socket without it is only slower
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
    static_cast<void>(connection.set_no_delay());  // a bench socket without it is only slower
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
                    [](const std::string&, const std::string&) {}, &m_stop} {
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
    RelayWorkerDeps m_context;
    std::thread m_worker;
};

std::uint16_t port_of(const std::string& relay_address) {
    return static_cast<std::uint16_t>(
        std::stoi(relay_address.substr(relay_address.rfind(':') + 1)));
}

Socket connect_client(std::uint16_t port) {
    Socket client = must(connect_tcp("127.0.0.1", port), "connect");
    static_cast<void>(client.set_no_delay());  // a bench socket without it is only slower
    return client;
}

// One direction of the smallest relay: splice from `from` into a pipe and on into `to` until
// either fails or `from` closes, then both shut down.
void splice_loop(Socket& from, Socket& to) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) == 0) {
        for (;;) {
            const ssize_t received =
                ::splice(from.native(), nullptr, pipe_ends[1], nullptr, 64 * 1024, SPLICE_F_MOVE);
            if (received <= 0) break;
            ssize_t pending = received;
            while (pending > 0) {
                const ssize_t sent = ::splice(pipe_ends[0], nullptr, to.native(), nullptr,
                                              static_cast<std::size_t>(pending), SPLICE_F_MOVE);
                if (sent <= 0) break;
                pending -= sent;
            }
            if (pending > 0) break;
        }
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
    }
    from.shutdown_both();
    to.shutdown_both();
}

// The smallest relay: one listener on loopback, one connection joined to the phone with a splice
// loop per direction; no port search, no checks, no threads beyond the two loops.
class BareSpliceRelay {
  public:
    explicit BareSpliceRelay(std::uint16_t phone_port) {
        must(m_listener.bind("127.0.0.1", 0), "bind");
        must(m_listener.listen(1), "listen");
        m_port = must(m_listener.local_endpoint(), "local endpoint").port;
        m_serving = std::thread([this, phone_port] {
            // The client connects at once; a minute without it ends the relay.
            for (int waits = 0; waits < 60 && !m_client.is_open(); ++waits) {
                if (std::holds_alternative<SocketError>(wait_until_readable({&m_listener}, 1s)))
                    return;
                auto accepted = m_listener.accept();
                if (auto* taken = std::get_if<Accepted>(&accepted)) {
                    m_client = std::move(taken->connection);
                }
            }
            if (!m_client.is_open()) return;
            m_phone = must(connect_tcp("127.0.0.1", phone_port), "connect");
            static_cast<void>(m_client.set_no_delay());  // a bench socket without it is only slower
            static_cast<void>(m_phone.set_no_delay());   // a bench socket without it is only slower
            std::thread back([this] { splice_loop(m_phone, m_client); });
            splice_loop(m_client, m_phone);
            back.join();
        });
    }
    ~BareSpliceRelay() { m_serving.join(); }
    std::uint16_t port() const { return m_port; }

  private:
    Socket m_listener = must(Socket::open_tcp(), "socket");
    std::uint16_t m_port = 0;
    Socket m_client;
    Socket m_phone;
    std::thread m_serving;
};

enum class Path { Direct, Relay, BareSplice };
const char* path_name(Path path) {
    switch (path) {
        case Path::Direct:
            return "direct";
        case Path::Relay:
            return "relay";
        case Path::BareSplice:
            return "bare";
    }
    return "";
}

// Runs `body` against a client connected directly, through one relay or through the bare splice
// relay.
template <typename Body>
void with_client(Path path, LoopbackServer::Serve serve, Body body) {
    LoopbackServer phone(std::move(serve));
    if (path == Path::Direct) {
        Socket client = connect_client(phone.port());
        body(client);
        return;
    }
    if (path == Path::BareSplice) {
        BareSpliceRelay relay(phone.port());
        Socket client = connect_client(relay.port());
        body(client);
        client.shutdown_both();
        return;
    }
    Relays relays(1, phone.port());
    Socket client = connect_client(port_of(relays.wait_until_open(1)[0]));
    body(client);
    client.shutdown_both();
}

// Bulk: bytes per second, and the whole process's CPU seconds (client, sink and whatever
// relays) per GiB carried.
void BM_Bulk(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    const std::vector<char> chunk(kBulkChunk, 'x');
    with_client(path, sink, [&](Socket& client) {
        std::size_t bytes = 0;
        const double cpu_before = cpu_seconds();
        const auto start = Clock::now();
        for (auto _ : state) {
            must(client.send_all(chunk.data(), chunk.size()), "send");
            char ack;
            receive_exactly(client, &ack, 1);
            bytes += chunk.size();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double gib = static_cast<double>(bytes) / (1024.0 * 1024 * 1024);
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
        state.counters["cpu_s_per_gib"] = (cpu_seconds() - cpu_before) / gib;
        figures()[std::string("bulk ") + path_name(path)] = static_cast<double>(bytes) / seconds;
        figures()[std::string("bulk cpu ") + path_name(path)] = (cpu_seconds() - cpu_before) / gib;
    });
}
BENCHMARK(BM_Bulk)->ArgName("path")->DenseRange(0, 2)->MinTime(2.0)->UseRealTime();

void BM_RoundTrip64(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    const std::string message(kRoundTripSize, 'r');
    with_client(path, echo_without_delay, [&](Socket& client) {
        char answer[kRoundTripSize];
        std::int64_t trips = 0;
        const auto start = Clock::now();
        for (auto _ : state) {
            must(client.send_all(message.data(), message.size()), "send");
            receive_exactly(client, answer, sizeof answer);
            ++trips;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures()[std::string("round trip ") + path_name(path)] =
            seconds / static_cast<double>(trips);
    });
}
BENCHMARK(BM_RoundTrip64)->ArgName("path")->DenseRange(0, 2)->MinTime(2.0)->UseRealTime();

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

// One row of the closing table: a figure, its baseline from this run, and what it aims at.
struct ReportRow {
    const char* figure;
    double value;
    const char* baseline_name;
    double baseline;
    const char* aim;
    int decimals;  // of the two values
};

void print_ratios(std::ostream& out) {
    auto& f = figures();
    auto value = [&f](const std::string& key) { return f.count(key) ? f[key] : 0.0; };
    constexpr double kMiB = 1024.0 * 1024;
    const ReportRow rows[] = {
        {"bulk throughput, MiB/s", value("bulk relay") / kMiB, "direct",
         value("bulk direct") / kMiB, ">= 0.80", 1},
        {"bulk throughput, MiB/s", value("bulk relay") / kMiB, "bare splice relay",
         value("bulk bare") / kMiB, ">= 0.90", 1},
        {"  bare splice relay", value("bulk bare") / kMiB, "direct", value("bulk direct") / kMiB,
         "(the machine)", 1},
        {"bulk CPU, s per GiB", value("bulk cpu relay"), "direct", value("bulk cpu direct"),
         "<= 2.0", 3},
        {"  bare splice relay", value("bulk cpu bare"), "direct", value("bulk cpu direct"),
         "(the machine)", 3},
        {"64-byte round trip, us", value("round trip relay") * 1e6, "direct",
         value("round trip direct") * 1e6, "<= 1.5", 1},
        {"64-byte round trip, us", value("round trip relay") * 1e6, "bare splice relay",
         value("round trip bare") * 1e6, "<= 1.1", 1},
        {"  bare splice relay", value("round trip bare") * 1e6, "direct",
         value("round trip direct") * 1e6, "(the machine)", 1},
        {"set up 200 relays, ms", value("setup relay") * 1e3, "200 plain listeners",
         value("setup direct") * 1e3, "relay < 1000 ms", 1},
        {"200 idle relays: RSS, KiB", value("idle relay rss"), "no relays",
         value("idle direct rss"), "", 0},
        {"200 idle relays: threads", value("idle relay threads"), "no relays",
         value("idle direct threads"), "", 0},
        {"200 idle relays: CPU, % core", value("idle relay cpu") * 100, "no relays",
         value("idle direct cpu") * 100, "", 4},
    };
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char line[256];
    std::snprintf(line, sizeof line,
                  "\nRelay figures against their baselines from this run (load average %.2f %.2f "
                  "%.2f):\n",
                  load[0], load[1], load[2]);
    out << line;
    std::snprintf(line, sizeof line, "  %-30s %10s   %-20s %10s %7s  %s\n", "figure", "value",
                  "baseline", "value", "ratio", "aim (ratio)");
    out << line;
    for (const ReportRow& row : rows) {
        std::snprintf(line, sizeof line, "  %-30s %10.*f   %-20s %10.*f %7.2f  %s\n", row.figure,
                      row.decimals, row.value, row.baseline_name, row.decimals, row.baseline,
                      row.baseline > 0 ? row.value / row.baseline : 0.0, row.aim);
        out << line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The bare splice relay's loops may write to a socket whose peer has gone.
    std::signal(SIGPIPE, SIG_IGN);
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
