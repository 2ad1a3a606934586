// Relay tests that look at the process from Linux's side: descriptors, threads, a listener broken
// under the worker, and a peer from another network namespace.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "relay/port_search.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/rental_entries.h"
#include "tests/fixtures/wait_until.h"
#include "tests/relay/namespace_link.h"
#include "tests/relay/relay_test_support.h"

namespace {

using namespace relay_test;
using test_fixtures::wait_until;

std::size_t entries_in(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

bool close_on_exec(const Socket& socket) {
    const int flags = ::fcntl(socket.native(), F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(RelayLinux, EverySocketIsCloseOnExec) {
    Socket listener = std::move(std::get<Socket>(Socket::open_tcp()));
    ASSERT_EQ(listener.bind("127.0.0.1", 0), std::nullopt);
    ASSERT_EQ(listener.listen(1), std::nullopt);
    Socket client = connect_to("127.0.0.1", std::get<Ipv4Endpoint>(listener.local_endpoint()).port);
    ASSERT_EQ(std::get<std::vector<std::size_t>>(wait_until_readable({&listener}, 10s)).size(), 1u);
    auto accepted = listener.accept();
    ASSERT_TRUE(std::holds_alternative<Accepted>(accepted));
    EXPECT_TRUE(close_on_exec(listener));
    EXPECT_TRUE(close_on_exec(client));
    EXPECT_TRUE(close_on_exec(std::get<Accepted>(accepted).connection));
}

// Echoes one message, then closes: the phone ends the pair.
void echo_once(Socket& connection) {
    char buffer[64];
    auto received = connection.receive(buffer, sizeof buffer);
    if (std::holds_alternative<std::size_t>(received)) {
        // What arrives is the test's check; a peer gone ends the echo at its next receive.
        static_cast<void>(connection.send_all(buffer, std::get<std::size_t>(received)));
    }
}

TEST(RelayLinux, NoDescriptorOrThreadIsLeftAfterPairsClose) {
    LoopbackServer lasting_phone(echo);
    LoopbackServer closing_phone(echo_once);
    WorkerRun run;
    const auto rows =
        run.open({plan_to("A-B-C", lasting_phone), plan_to("D-E-F", closing_phone)}, "token-L");
    ASSERT_EQ(rows.size(), 2u);
    const auto fds = [] { return entries_in("/proc/self/fd"); };
    const auto threads = [] { return entries_in("/proc/self/task"); };
    const std::size_t fds_before = fds();
    const std::size_t threads_before = threads();

    {
        std::vector<Socket> clients;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(connect_to(rows[i % 2].relay_address));
            EXPECT_TRUE(echoes(clients.back(), "message " + std::to_string(i)));
        }
        EXPECT_GT(threads(), threads_before);
        for (std::size_t i = 1; i < clients.size(); i += 2) EXPECT_TRUE(closed_within(clients[i]));
    }  // the adb side closes the lasting phone's pairs here

    EXPECT_TRUE(wait_until([&] { return fds() == fds_before && threads() == threads_before; }))
        << fds() << " descriptors (" << fds_before << " before), " << threads() << " threads ("
        << threads_before << " before)";
}

// While it lives, the process can open no further descriptor: the limit is lowered to the
// highest one in use and every free number below it is taken.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_fillers.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (int fd : m_fillers) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

TEST(RelayLinux, RunningOutOfDescriptorsPausesServingWithoutEndingIt) {
    LoopbackServer phone(greet_then_echo("phone"));
    DiagnosticRecorder output;
    WorkerRun run;
    const auto rows = run.open({plan_to("A-B-C", phone)}, "token-F");
    ASSERT_EQ(rows.size(), 1u);
    const auto relay = rows[0].relay_address;

    Socket client = std::move(std::get<Socket>(Socket::open_tcp()));
    bool reported = false;
    {
        DescriptorsExhausted exhausted;
        ASSERT_EQ(client.connect("127.0.0.1", port_of(relay)), std::nullopt);
        reported = output.wait_for("Error accepting connection: ");
    }
    EXPECT_TRUE(reported) << output.text();
    // The connection waited in the backlog and is taken once descriptors are free again.
    EXPECT_EQ(receive_exactly(client, 5), "phone");
    EXPECT_TRUE(echoes(client, "still serving"));
}

// With no descriptor to open a socket, the port search fails at once instead of drawing forever.
TEST(RelayLinux, PortSearchFailsAtOnceWithoutDescriptors) {
    int draws = 0;
    std::variant<std::uint16_t, SocketError> found;
    {
        DescriptorsExhausted exhausted;
        found = find_free_port([&draws] {
            ++draws;
            return std::uint16_t{40000};
        });
    }
    ASSERT_TRUE(std::holds_alternative<SocketError>(found));
    EXPECT_EQ(std::get<SocketError>(found).code, EMFILE);
    EXPECT_EQ(draws, 1);
}

// The value of an integer socket option of `fd`.
int option_of(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(fd, level, name, &value, &size);
    return value;
}

// The phone side of a pair notices a link that died silently: keep-alive with the relay's timing,
// and a limit on how long sent data may stay unacknowledged.
TEST(RelayLinux, PhoneSideOfAPairHasKeepAliveAndARetransmissionLimit) {
    LoopbackServer phone(echo);
    WorkerRun run;
    DiagnosticRecorder capture;
    const auto rows = run.open({plan_to("A-B-C", phone)}, "token-K");
    ASSERT_EQ(rows.size(), 1u);
    Socket adb = connect_to(rows[0].relay_address);
    ASSERT_TRUE(echoes(adb, "up"));

    // The relay's connection to the phone: the one socket whose peer is the phone's port.
    int phone_side = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == phone.port()) {
            phone_side = fd;
        }
    }
    ASSERT_GE(phone_side, 0);
    EXPECT_EQ(option_of(phone_side, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option_of(phone_side, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(option_of(phone_side, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option_of(phone_side, IPPROTO_TCP, TCP_KEEPCNT), 5);
    EXPECT_EQ(option_of(phone_side, IPPROTO_TCP, TCP_USER_TIMEOUT), 40000);
}

// A link to another network namespace, made here or the test skipped when no link can be made
// (not root, no ip command). Where links can be made, failing to make one is a failure.
std::unique_ptr<NamespaceLink> link_or_skip() {
    if (namespace_links_unavailable()) return nullptr;
    auto made = NamespaceLink::create();
    if (auto* failure = std::get_if<std::string>(&made)) {
        ADD_FAILURE() << *failure;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<NamespaceLink>>(made));
}

// A dial to a phone whose path drops every packet ends at the dial's limit, with an error that
// says so, instead of after the system's two minutes of retries.
TEST(RelayLinux, ADialToAPhoneThatDropsPacketsEndsAtItsLimit) {
    if (auto reason = namespace_links_unavailable()) GTEST_SKIP() << *reason;
    const auto link = link_or_skip();
    ASSERT_TRUE(link);
    auto listening = link->listen_inside();
    ASSERT_TRUE(std::holds_alternative<Socket>(listening)) << std::get<SocketError>(listening).text;
    const std::uint16_t port = local_port(std::get<Socket>(listening));
    auto before = connect_tcp(link->inside_address, port, 2s);
    ASSERT_TRUE(std::holds_alternative<Socket>(before)) << std::get<SocketError>(before).text;

    ASSERT_EQ(link->silence_inside(), std::nullopt);
    const auto dialled = connect_tcp(link->inside_address, port, 2s);

    ASSERT_TRUE(std::holds_alternative<SocketError>(dialled));
    const SocketError& error = std::get<SocketError>(dialled);
    EXPECT_EQ(error.code, ETIMEDOUT);
    EXPECT_EQ(error.text, "Connection timed out: no answer within 2 s");
}

// A pair whose phone stops acknowledging while adb's data waits for it (keep-alive never fires
// then) ends within a minute, and adb sees its connection end. The phone reads everything, so
// what waits on the relay's side waits for acknowledgements, not for room.
TEST(RelayLinux, APairWhosePhoneStopsAcknowledgingEndsWhileDataWaits) {
    if (auto reason = namespace_links_unavailable()) GTEST_SKIP() << *reason;
    const auto link = link_or_skip();
    ASSERT_TRUE(link);
    auto listening = link->listen_inside();
    ASSERT_TRUE(std::holds_alternative<Socket>(listening)) << std::get<SocketError>(listening).text;
    Socket& listener = std::get<Socket>(listening);
    // Not asked for: whether the pair's end writes "Error in forwarding data: " depends on which
    // pump takes the socket's error first; the other may see a plain end and stop the pair first.
    DiagnosticRecorder output;
    Socket adb = join_through_relay(PhoneAddress{link->inside_address, local_port(listener)});
    const auto ready = wait_until_readable({&listener}, 10s);
    ASSERT_EQ(std::get<std::vector<std::size_t>>(ready).size(), 1u);
    auto accepted = listener.accept();
    ASSERT_TRUE(std::holds_alternative<Accepted>(accepted));
    Socket& phone = std::get<Accepted>(accepted).connection;

    std::atomic<std::size_t> phone_got{0};
    std::thread phone_reads([&] {
        char buffer[65536];
        for (;;) {
            const auto received = phone.receive(buffer, sizeof buffer);
            const auto* size = std::get_if<std::size_t>(&received);
            if (!size || *size == 0) return;
            phone_got += *size;
        }
    });
    ASSERT_EQ(adb.send_all("hello", 5), std::nullopt);
    const bool joined = wait_until([&] { return phone_got.load() >= 5; }, 10s);

    std::optional<std::string> silenced = link->silence_inside();
    std::atomic<bool> stop_sending{false};
    std::thread adb_sends([&] {
        const std::string block(65536, 'x');
        for (int i = 0; i < 100000 && !stop_sending.load(); ++i) {
            if (adb.send_all(block.data(), block.size())) return;
        }
    });
    const bool adb_saw_end = !silenced && closed_within(adb, 90s);
    stop_sending = true;
    adb.shutdown_both();
    phone.shutdown_both();
    adb_sends.join();
    phone_reads.join();

    ASSERT_TRUE(joined);
    ASSERT_EQ(silenced, std::nullopt);
    EXPECT_TRUE(adb_saw_end);
}

// Whether a socket of this machine is dialling `port` of 127.0.0.1 now: one in SYN_SENT towards
// it in /proc/net/tcp.
bool dialling(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(table, line);  // the header
    for (int lines = 0; lines < 1000000 && std::getline(table, line); ++lines) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == wanted && state == "02") return true;
    }
    return false;
}

// A connection that the relay took while its door was open, and whose phone answers only after
// the door closed, is stopped at once: adb's bytes never reach the phone. The phone's accept queue
// is full (a backlog of none, held by a first connection), so Linux drops the relay's handshake;
// it gets through only on a retry after the queue has room, which the test makes once the door
// has closed.
TEST(RelayLinux, AConnectionWhosePhoneAnswersAfterTheDoorClosedIsStopped) {
    Socket phone = std::move(std::get<Socket>(Socket::open_tcp()));
    ASSERT_EQ(phone.bind("127.0.0.1", 0), std::nullopt);
    ASSERT_EQ(phone.listen(0), std::nullopt);
    const std::uint16_t phone_port = local_port(phone);
    Socket queue_filler = connect_to("127.0.0.1", phone_port);
    DiagnosticRecorder output;
    RelayDoors doors;
    WorkerOptions options;
    options.doors = &doors;
    options.phone_dial_limit = 60s;  // the handshake's retries come 1, 3, 7, ... s apart
    WorkerRun run(options);
    const auto rows =
        run.open({test_fixtures::relay_plan("A-B-C", "127.0.0.1", phone_port)}, "token-W");
    ASSERT_EQ(rows.size(), 1u);
    const std::string relay = rows[0].relay_address;
    Socket adb = connect_to(relay);
    ASSERT_EQ(adb.send_all("CNXN", 4), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return dialling(phone_port); }, 10s))
        << "the relay did not dial the phone";

    doors.close(relay);
    ASSERT_EQ(std::get<std::vector<std::size_t>>(wait_until_readable({&phone}, 10s)).size(), 1u);
    auto filler_accepted = phone.accept();  // room in the queue for the dial's next try
    ASSERT_TRUE(std::holds_alternative<Accepted>(filler_accepted));
    ASSERT_EQ(std::get<std::vector<std::size_t>>(wait_until_readable({&phone}, 30s)).size(), 1u);
    auto dialled = phone.accept();
    ASSERT_TRUE(std::holds_alternative<Accepted>(dialled));
    Socket& phone_side = std::get<Accepted>(dialled).connection;
    const auto phone_got = receive_exactly(phone_side, 1);
    const bool phone_saw_end = closed_within(phone_side);
    const bool adb_saw_end = closed_within(adb);

    EXPECT_EQ(phone_got, std::nullopt) << "adb's bytes reached the phone";
    EXPECT_TRUE(phone_saw_end);
    EXPECT_TRUE(adb_saw_end);
    EXPECT_TRUE(output.wait_for("Relay " + relay +
                                " is detached: closed a connection whose phone answered after its "
                                "door closed\n"))
        << output.text();
}

// A relay whose phone's path drops every packet tells the phone_unreachable hook once its own
// dial limit has passed: here half a second, so the report comes well before the program's 10 s
// (or the system's two minutes of handshake retries) could pass.
TEST(RelayLinux, ARelayReportsAPhoneThatDropsPacketsUnreachableAtItsDialLimit) {
    if (auto reason = namespace_links_unavailable()) GTEST_SKIP() << *reason;
    const auto link = link_or_skip();
    ASSERT_TRUE(link);
    auto listening = link->listen_inside();
    ASSERT_TRUE(std::holds_alternative<Socket>(listening)) << std::get<SocketError>(listening).text;
    const std::uint16_t port = local_port(std::get<Socket>(listening));
    ASSERT_EQ(link->silence_inside(), std::nullopt);
    DiagnosticRecorder output;
    WorkerOptions options;
    options.phone_dial_limit = 500ms;
    WorkerRun run(options);
    const auto rows =
        run.open({test_fixtures::relay_plan("A-B-C", link->inside_address, port)}, "token-T");
    ASSERT_EQ(rows.size(), 1u);

    Socket adb = connect_to(rows[0].relay_address);
    const bool told = wait_until([&] { return !run.unreachable().empty(); }, 5s);
    const bool adb_saw_end = closed_within(adb);

    ASSERT_TRUE(told) << "no report within the wait; " << output.text();
    EXPECT_EQ(run.unreachable(), std::vector<std::string>{rows[0].relay_address});
    EXPECT_TRUE(adb_saw_end);
    EXPECT_TRUE(
        output.has("Error handling client: Connection timed out: no answer within 500 ms\n"))
        << output.text();
}

// The worker's listening descriptor for `port`, found among the process's descriptors.
int listener_descriptor(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
            return fd;
        }
    }
    return -1;
}

struct AcceptErrorCase {
    int code;
    AcceptFailure kind;
};

// Linux hands the network errors of a new connection on to accept (ENETDOWN, EPROTO, ENOPROTOOPT,
// EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH): each loses that one connection, never
// the listener. Only errors about the listener itself end it.
TEST(RelayLinux, AcceptErrorsEndTheListenerOnlyWhenItIsUnusable) {
    const AcceptErrorCase cases[] = {
        {EAGAIN, AcceptFailure::NothingWaiting},   {EINTR, AcceptFailure::Transient},
        {ECONNABORTED, AcceptFailure::Transient},  {EPERM, AcceptFailure::Transient},
        {ETIMEDOUT, AcceptFailure::Transient},     {ENETDOWN, AcceptFailure::Transient},
        {EPROTO, AcceptFailure::Transient},        {ENOPROTOOPT, AcceptFailure::Transient},
        {EHOSTDOWN, AcceptFailure::Transient},     {ENONET, AcceptFailure::Transient},
        {EHOSTUNREACH, AcceptFailure::Transient},  {EOPNOTSUPP, AcceptFailure::Transient},
        {ENETUNREACH, AcceptFailure::Transient},   {EMFILE, AcceptFailure::OutOfDescriptors},
        {ENFILE, AcceptFailure::OutOfDescriptors}, {ENOBUFS, AcceptFailure::OutOfDescriptors},
        {ENOMEM, AcceptFailure::OutOfDescriptors}, {EBADF, AcceptFailure::ListenerBroken},
        {EINVAL, AcceptFailure::ListenerBroken},   {ENOTSOCK, AcceptFailure::ListenerBroken},
        {EFAULT, AcceptFailure::ListenerBroken},
    };
    for (const AcceptErrorCase& c : cases) {
        EXPECT_EQ(accept_failure_of(c.code), c.kind) << std::strerror(c.code);
    }
}

TEST(RelayLinux, ABrokenListenerIsDroppedWhileTheOthersServe) {
    LoopbackServer phone1(greet_then_echo("phone-1"));
    LoopbackServer phone2(greet_then_echo("phone-2"));
    DiagnosticRecorder output;
    WorkerRun run;
    const auto rows = run.open({plan_to("A-B-C", phone1), plan_to("D-E-F", phone2)}, "token-K");
    ASSERT_EQ(rows.size(), 2u);

    // Shutting a listener down under the worker leaves it unusable: accept fails for good.
    const int fd = listener_descriptor(port_of(rows[0].relay_address));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
    EXPECT_TRUE(output.wait_for("Relay " + rows[0].relay_address + " closed: ")) << output.text();
    EXPECT_TRUE(
        wait_until([&] { return listener_descriptor(port_of(rows[0].relay_address)) < 0; }));

    Socket adb = connect_to(rows[1].relay_address);
    EXPECT_EQ(receive_exactly(adb, 7), "phone-2");
    EXPECT_EQ(phone1.accepted(), 0);
}

// The relay, listening on an address other machines reach, rejects a peer from another machine
// (a network namespace here) and serves one from this machine.
void expect_peer_from_another_machine_rejected() {
    if (auto reason = namespace_links_unavailable()) GTEST_SKIP() << *reason;
    auto made = NamespaceLink::create();
    if (auto* error = std::get_if<std::string>(&made)) GTEST_SKIP() << *error;
    const NamespaceLink& link = *std::get<std::unique_ptr<NamespaceLink>>(made);

    LoopbackServer phone(greet_then_echo("phone"));
    DiagnosticRecorder capture;
    // The relay listens on an address other machines reach, as it does on the customer's network.
    WorkerRun run(link.host_address);
    run.start({plan_to("A-B-C", phone)}, "token-R");
    const bool opened = run.rows.wait_for(1);
    std::string relay;
    bool outsider_closed = false;
    std::uint16_t outsider_port = 0;
    std::optional<std::string> greeting;
    std::string inside_failure;  // the first connection from inside that could not be made
    if (opened) {
        relay = run.rows.rows()[0].relay_address;
        auto outsider = link.connect_from_inside(link.host_address, port_of(relay));
        if (auto* socket = std::get_if<Socket>(&outsider)) {
            outsider_port = std::get<Ipv4Endpoint>(socket->local_endpoint()).port;
            outsider_closed = closed_within(*socket);
        } else {
            inside_failure = std::get<SocketError>(outsider).text;
        }
        // A flood from the same machine: each is closed, and the output gets no line per
        // connection (the first was written, the rest are counted for later).
        for (int i = 0; i < 30 && inside_failure.empty(); ++i) {
            auto another = link.connect_from_inside(link.host_address, port_of(relay));
            if (auto* socket = std::get_if<Socket>(&another)) {
                static_cast<void>(closed_within(*socket));  // the flood's lines are the check
            } else {
                inside_failure = std::get<SocketError>(another).text;
            }
        }
        Socket insider = connect_to(relay);
        greeting = receive_exactly(insider, 5);
    }
    const std::string output = capture.take();

    ASSERT_TRUE(opened);
    ASSERT_EQ(inside_failure, "");
    EXPECT_EQ(relay.rfind(link.host_address + ":", 0), 0u);
    EXPECT_TRUE(outsider_closed);
    EXPECT_NE(output.find("Rejected connection from ('" + link.inside_address + "', " +
                          std::to_string(outsider_port) + ")\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Rejected connection from"), output.rfind("Rejected connection from"))
        << "one line for the whole flood: " << output;
    EXPECT_EQ(output.find("New connection from ('" + link.inside_address), std::string::npos);
    EXPECT_NE(output.find("New connection from ('" + link.host_address + "', "), std::string::npos)
        << output;
    EXPECT_EQ(greeting, "phone");
    EXPECT_EQ(phone.accepted(), 1);  // only the local peer reached it
}

TEST(RelayLinux, PeerFromAnotherMachineIsRejectedAndNeverReachesThePhone) {
    expect_peer_from_another_machine_rejected();
}

// Another run's link on the /30 that this run once drew from its process id: one killed during
// the test left it, and this run removes it first; one still going holds it, and this run leaves
// it and takes another /30.
TEST(RelayLinux, PeerFromAnotherMachineBesideAnotherRunsLinkOnTheSameAddresses) {
    if (auto reason = namespace_links_unavailable()) GTEST_SKIP() << *reason;
    const std::string drawn_from_pid = "10.231." + std::to_string(::getpid() % 250) + ".1";
    for (const bool other_run_lives : {false, true}) {
        SCOPED_TRACE(other_run_lives ? "a run still going" : "a run killed during the test");
        test_fixtures::ChildProcess other_run({"sleep", "60"});
        ASSERT_EQ(leave_link_behind(other_run.pid(), drawn_from_pid), std::nullopt);
        if (!other_run_lives) {
            ASSERT_EQ(::kill(other_run.pid(), SIGKILL), 0);
            ASSERT_TRUE(other_run.wait_for_exit(10s));
        }

        expect_peer_from_another_machine_rejected();

        EXPECT_FALSE(IsSkipped());
        const auto remains = remains_of(other_run.pid());
        EXPECT_EQ(remains.empty(), !other_run_lives) << testing::PrintToString(remains);
        EXPECT_EQ(remove_link_of(other_run.pid()), std::nullopt);
    }
}

// Opens connections to 127.0.0.1:`port` in batches, without waiting for each handshake, and
// resets them (no TIME_WAIT is left to use up the loopback's ports), until `stop` or a minute
// has passed.
void flood(std::uint16_t port, const std::atomic<bool>& stop, std::atomic<int>& made) {
    constexpr int kBatch = 64;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const linger reset{1, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
        int batch[kBatch];
        int opened = 0;
        for (; opened < kBatch; ++opened) {
            batch[opened] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (batch[opened] < 0) break;
            ::setsockopt(batch[opened], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            if (::connect(batch[opened], reinterpret_cast<const sockaddr*>(&address),
                          sizeof address) == 0 ||
                errno == EINPROGRESS) {
                ++made;
            }
        }
        for (int i = 0; i < opened; ++i) ::close(batch[i]);
        if (opened == 0) return;
    }
}

// A relay flooded faster than the worker drains it does not keep the worker from the other
// relays: each wake-up takes a bounded number of connections from every ready listener. The
// listeners get room for the whole flood here; with the program's five places the kernel drops
// the surplus handshakes, which wait a second to retry, and no local flood outpaces the worker.
TEST(RelayLinux, AFloodedRelayDoesNotStarveAnotherOfTheSameWorker) {
    // The flooded relay's phone refuses, so the flood costs no phone-side threads.
    const Socket flooded_phone = refusing_loopback_socket();
    LoopbackServer quiet_phone(greet_then_echo("phone"));
    DiagnosticRecorder capture;  // the flood's lines
    WorkerRun run("127.0.0.1", 4096);
    const auto rows =
        run.open({test_fixtures::relay_plan("A-B-C", "127.0.0.1", local_port(flooded_phone)),
                  plan_to("D-E-F", quiet_phone)},
                 "token-F");
    ASSERT_EQ(rows.size(), 2u);

    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 8; ++i) {
        flooders.emplace_back(flood, port_of(rows[0].relay_address), std::cref(stop),
                              std::ref(made));
    }
    const bool flooding = wait_until([&] { return made.load() >= 2000; });
    Socket adb = connect_to(rows[1].relay_address);
    const auto greeting = receive_exactly(adb, 5);
    stop = true;
    for (auto& flooder : flooders) flooder.join();

    ASSERT_TRUE(flooding) << made.load() << " connections made";
    EXPECT_EQ(greeting, std::optional<std::string>("phone")) << "while the other relay was flooded";
}

// A half-close (shutdown of the sending direction) from either side: the relay passes the last
// bytes on, then ends the whole pair, both directions, instead of keeping the other direction
// open. adb never half-closes a connection it still reads from; ending the pair frees the phone.
class RelayHalfClose : public testing::TestWithParam<bool> {};

TEST_P(RelayHalfClose, PassesTheLastBytesThenEndsThePair) {
    const bool phone_half_closes = GetParam();
    std::atomic<bool> phone_got_last{false};
    std::atomic<bool> phone_saw_close{false};
    LoopbackServer phone([&](Socket& connection) {
        if (phone_half_closes) {
            if (connection.send_all("last", 4)) return;
            ::shutdown(connection.native(), SHUT_WR);
        } else {
            phone_got_last = receive_exactly(connection, 4) == std::optional<std::string>("last");
        }
        phone_saw_close = closed_within(connection);
    });
    Socket adb = join_through_relay(phone_at(phone));

    if (phone_half_closes) {
        EXPECT_EQ(receive_exactly(adb, 4), std::optional<std::string>("last"));
        EXPECT_TRUE(closed_within(adb)) << "adb sees the close after the last bytes";
        EXPECT_TRUE(wait_until([&] { return phone_saw_close.load(); }))
            << "the phone's own receiving direction ends too";
    } else {
        ASSERT_EQ(adb.send_all("last", 4), std::nullopt);
        ::shutdown(adb.native(), SHUT_WR);
        EXPECT_TRUE(wait_until([&] { return phone_saw_close.load(); }));
        EXPECT_TRUE(phone_got_last.load()) << "the phone got the last bytes before the close";
        EXPECT_TRUE(closed_within(adb)) << "adb's own receiving direction ends too";
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, RelayHalfClose, testing::Bool(),
                         [](const auto& case_info) { return case_info.param ? "Phone" : "Adb"; });

}  // namespace
