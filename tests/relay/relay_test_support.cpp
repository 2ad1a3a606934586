/*
 * Sets up relays for tests at two scales: a single adb-to-phone pair joined directly by
 * handle_client, or workers that each run start_proxy on their own thread. Workers report back
 * through a row sink and the callbacks in m_context, which record what they are told under a
 * mutex. The tests read those records as copies, so a worker can go on writing meanwhile.
 * Reproducible random payloads and a digest let them check that long streams arrive unchanged.
 */
#include "tests/relay/relay_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "relay/relay.h"
#include "tests/fixtures/must.h"
#include "tests/fixtures/rental_entries.h"

namespace relay_test {

using test_fixtures::must;

// The connect completes from the listen queue before accept is called, so one thread can play both
// ends. Failures are reported with EXPECT because gtest's ASSERT macros need a function returning
// void.
Socket join_through_relay(const PhoneAddress& phone, ConnectionCount::Slot slot) {
    auto opened = Socket::open_tcp();
    Socket listener = std::move(std::get<Socket>(opened));
    EXPECT_EQ(listener.bind("127.0.0.1", 0), std::nullopt);
    EXPECT_EQ(listener.listen(1), std::nullopt);
    Socket client = connect_to("127.0.0.1", std::get<Ipv4Endpoint>(listener.local_endpoint()).port);
    auto ready = wait_until_readable({&listener}, std::chrono::seconds(10));
    EXPECT_EQ(std::get<std::vector<std::size_t>>(ready).size(), 1u);
    auto accepted = listener.accept();
    handle_client(std::move(std::get<Accepted>(accepted).connection), phone, AcceptingRelay{},
                  std::move(slot));
    return client;
}

PhoneAddress phone_at(const LoopbackServer& server) {
    return PhoneAddress{"127.0.0.1", server.port()};
}

LoopbackServer::Serve greet_then_echo(std::string greeting) {
    return [greeting](Socket& connection) {
        // send_all returns an error when it fails, so a true value here means the greeting did not
        // go out and echoing is skipped.
        if (connection.send_all(greeting.data(), greeting.size())) return;
        echo(connection);
    };
}

std::uint64_t digest(const char* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        // Without the unsigned cast, a byte such as 0xFF could widen as -1 where char is signed
        // and flip all 64 bits instead of the low eight.
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    // Draws int because the standard does not allow char types for this distribution; both bounds
    // are included.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(byte(engine));
    return data;
}

RelayPlan plan_to(const std::string& name, const LoopbackServer& phone) {
    return test_fixtures::relay_plan(name, "127.0.0.1", phone.port());
}

void RecordingRows::append_device_row(const DeviceRow& row) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.push_back(row);
    m_changed.notify_all();
}

bool RecordingRows::wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before sleeping, so rows appended earlier count and no notification
    // is missed. `count` is the total since construction, not the number of new rows.
    return m_changed.wait_for(lock, limit, [&] { return m_rows.size() >= count; });
}

std::vector<DeviceRow> RecordingRows::rows() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rows;
}

WorkerRun::WorkerRun(const WorkerOptions& options)
    : m_own_ipv4(options.own_ipv4),
      m_context{[this] { return std::optional<std::string>(m_own_ipv4); }, registry, rows,
                [this](const std::string& relay_address, const std::string&) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_connects.push_back(relay_address);
                },
                &m_stop} {
    // Connection threads outlive the run (they are detached): the record they write to is theirs
    // too.
    m_context.phone_unreachable = [told = m_unreachable](
                                      const std::string& relay_address,
                                      std::chrono::steady_clock::time_point dial_began) {
        // Both vectors grow under one lock, so equal indexes describe the same connection.
        std::lock_guard<std::mutex> lock(told->mutex);
        told->relays.push_back(relay_address);
        told->dials_began.push_back(dial_began);
    };
    m_context.listen_backlog = options.listen_backlog;
    m_context.doors = options.doors;
    m_context.phone_dial_limit = options.phone_dial_limit;
    m_context.address_watch = options.address_watch;
    m_context.follows_address = options.follows_address;
    m_context.moved = [this](const std::string& old_relay, const std::string& new_relay) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_moves.push_back(old_relay + " -> " + new_relay);
    };
}

std::vector<std::string> WorkerRun::moves() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_moves;
}

WorkerRun::WorkerRun(std::string own_ipv4) : WorkerRun(WorkerOptions{std::move(own_ipv4)}) {}

WorkerRun::WorkerRun(std::string own_ipv4, int listen_backlog)
    : WorkerRun(WorkerOptions{std::move(own_ipv4), listen_backlog}) {}

WorkerRun::~WorkerRun() {
    // The flag must be set before the joins, which wait for workers that watch it. Joining here
    // also keeps the members alive until the last worker has returned.
    m_stop = true;
    for (auto& thread : m_threads) thread.join();
}

void WorkerRun::start(std::vector<RentalEntry> entries, const std::string& token) {
    // Counted before the thread exists, so all_returned_within called straight after start cannot
    // see zero and report a worker finished that has not begun.
    ++m_running;
    m_threads.emplace_back([this, entries = std::move(entries), token] {
        start_proxy(entries, token, m_context);
        --m_running;
    });
}

std::vector<DeviceRow> WorkerRun::open(const std::vector<RelayPlan>& plans,
                                       const std::string& token) {
    // Rows are never removed, so the target includes earlier ones: with two rows present and one
    // plan, it waits for three.
    const std::size_t expected = rows.rows().size() + plans.size();
    start(std::vector<RentalEntry>(plans.begin(), plans.end()), token);
    static_cast<void>(rows.wait_for(expected));  // the caller checks the rows there are
    return rows.rows();
}

// Polls without setting the stop flag, so the workers must have their own cause to return. The
// count is read before the deadline, so a zero limit still gives one real check.
bool WorkerRun::all_returned_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_running.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> WorkerRun::connects() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connects;
}

std::vector<std::string> WorkerRun::unreachable() {
    std::lock_guard<std::mutex> lock(m_unreachable->mutex);
    return m_unreachable->relays;
}

std::vector<std::chrono::steady_clock::time_point> WorkerRun::unreachable_dials_began() {
    std::lock_guard<std::mutex> lock(m_unreachable->mutex);
    return m_unreachable->dials_began;
}

}  // namespace relay_test
