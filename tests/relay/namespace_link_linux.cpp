#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/fixtures/child_process.h"
#include "tests/relay/namespace_link.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;

// The links' addresses: /30s of 10.231.0.0/16.
constexpr std::uint32_t kLinkRange = 0x0AE70000;
constexpr std::uint32_t kSubnetsInRange = 1u << 14;

// Another process may take the /30 this one chose before this one holds it; each try looks again.
constexpr int kTries = 8;

const char kNamespacePrefix[] = "talvero-relay-";
const char kVethPrefix[] = "tvr";
const char kNamespaceFolder[] = "/run/netns/";
const char kInterfaceFolder[] = "/sys/class/net/";

std::string namespace_of(pid_t owner) { return kNamespacePrefix + std::to_string(owner); }
std::string host_veth_of(pid_t owner) { return kVethPrefix + std::to_string(owner) + "h"; }
std::string inside_veth_of(pid_t owner) { return kVethPrefix + std::to_string(owner) + "n"; }

std::string dotted(std::uint32_t address) {
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

// Runs `ip` with `arguments`; the command and its output when it fails.
[[nodiscard]] std::optional<std::string> ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    const auto result = test_fixtures::run_command(arguments, {}, 10s);
    if (result.exit_code == 0) return std::nullopt;
    std::string command;
    for (const auto& argument : arguments) command += argument + " ";
    return command + (result.timed_out ? "did not end within 10 s" : "failed: " + result.output);
}

// The process whose id is the decimal number between `prefix` and `suffix` in `name`.
std::optional<pid_t> owner_in(const std::string& name, const std::string& prefix,
                              const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(digits));
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The owners of the links that exist now (namespaces and host-side veths alike).
std::set<pid_t> link_owners() {
    std::set<pid_t> owners;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(kNamespaceFolder, ignored)) {
        if (auto owner = owner_in(entry.path().filename().string(), kNamespacePrefix, "")) {
            owners.insert(*owner);
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(kInterfaceFolder, ignored)) {
        if (auto owner = owner_in(entry.path().filename().string(), kVethPrefix, "h")) {
            owners.insert(*owner);
        }
    }
    return owners;
}

// Removes the links whose process has ended. One of this process's id was left by an earlier
// process that had the same id: this one makes its own only after this.
[[nodiscard]] std::optional<std::string> remove_leftovers() {
    for (const pid_t owner : link_owners()) {
        if (owner != ::getpid() && process_exists(owner)) continue;
        if (auto failure = remove_link_of(owner)) return failure;
    }
    return std::nullopt;
}

// An IPv4 network that an interface here holds, first to last address.
struct HeldNetwork {
    std::string interface;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

[[nodiscard]] std::variant<std::vector<HeldNetwork>, std::string> held_networks() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::string("getifaddrs: ") + std::strerror(errno);
    std::vector<HeldNetwork> held;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) {
            continue;
        }
        const auto address =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const auto mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        held.push_back({entry->ifa_name, address & mask, (address & mask) | ~mask});
    }
    ::freeifaddrs(list);
    return held;
}

bool overlaps(const HeldNetwork& held, std::uint32_t network) {
    return held.first <= network + 3 && network <= held.last;
}

// The first /30 of the range, from the `start`th on, that no interface overlaps.
[[nodiscard]] std::optional<std::uint32_t> free_network(const std::vector<HeldNetwork>& held,
                                                        std::uint32_t start) {
    for (std::uint32_t i = 0; i < kSubnetsInRange; ++i) {
        const std::uint32_t network = kLinkRange + 4 * ((start + i) % kSubnetsInRange);
        bool taken = false;
        for (const auto& entry : held) taken = taken || overlaps(entry, network);
        if (!taken) return network;
    }
    return std::nullopt;
}

// Makes `owner`'s namespace and veth pair on the /30 `network`.
[[nodiscard]] std::optional<std::string> set_up(pid_t owner, std::uint32_t network) {
    const std::string name = namespace_of(owner);
    const std::string here = host_veth_of(owner);
    const std::string there = inside_veth_of(owner);
    const std::vector<std::vector<std::string>> steps = {
        {"netns", "add", name},
        {"link", "add", here, "type", "veth", "peer", "name", there, "netns", name},
        {"addr", "add", dotted(network + 1) + "/30", "dev", here},
        {"link", "set", here, "up"},
        {"-n", name, "addr", "add", dotted(network + 2) + "/30", "dev", there},
        {"-n", name, "link", "set", there, "up"},
        {"-n", name, "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
        if (auto failure = ip(step)) return failure;
    }
    return std::nullopt;
}

// 0 once `fd`, connecting without blocking, is connected within `limit`; else the error code
// (ETIMEDOUT when the limit passed first).
[[nodiscard]] int connected_within(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return errno;
        if (ready > 0) break;
    }
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) return errno;
    return code;
}

// A connection to `host`:`port` within `limit`, from the calling thread's network namespace.
// Blocking, connect would wait for the kernel's handshake retries (about two minutes) on a link
// that drops the answers.
[[nodiscard]] std::variant<Socket, SocketError> connect_within(const std::string& step,
                                                               const std::string& host,
                                                               std::uint16_t port,
                                                               std::chrono::milliseconds limit) {
    const auto failed = [&step](int code, const std::string& why) {
        return SocketError{code, step + ": " + why};
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return failed(EINVAL, "not a dotted IPv4 address");
    }
    auto opened = Socket::open_tcp();
    if (auto* error = std::get_if<SocketError>(&opened)) return failed(error->code, error->text);
    Socket socket = std::move(std::get<Socket>(opened));
    const int fd = socket.native();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return failed(errno, std::string("fcntl: ") + std::strerror(errno));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return failed(errno, std::strerror(errno));
        if (const int code = connected_within(fd, limit)) {
            return failed(code, code == ETIMEDOUT
                                    ? "no answer within " + std::to_string(limit.count()) + " ms"
                                    : std::strerror(code));
        }
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) {
        return failed(errno, std::string("fcntl: ") + std::strerror(errno));
    }
    return socket;
}

}  // namespace

std::optional<std::string> namespace_links_unavailable() {
    if (::geteuid() != 0) return "a network namespace needs root";
    try {
        if (test_fixtures::run_command({"ip", "-V"}, {}, 10s).exit_code == 0) return std::nullopt;
    } catch (const std::runtime_error&) {
        // ip could not be started at all
    }
    return "no ip command";
}

NamespaceLink::NamespaceLink(std::uint32_t network)
    : name(namespace_of(::getpid())),
      host_veth(host_veth_of(::getpid())),
      host_address(dotted(network + 1)),
      inside_address(dotted(network + 2)) {}

// A link that stays (ip failed here) goes with the next link made after this process ends.
NamespaceLink::~NamespaceLink() { static_cast<void>(remove_link_of(::getpid())); }

std::variant<std::unique_ptr<NamespaceLink>, std::string> NamespaceLink::create() {
    if (auto failure = remove_leftovers()) return *failure;
    std::mt19937 draw{std::random_device{}()};
    std::string last_clash;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        auto held = held_networks();
        if (auto* failure = std::get_if<std::string>(&held)) return *failure;
        const auto network = free_network(std::get<std::vector<HeldNetwork>>(held),
                                          static_cast<std::uint32_t>(draw()));
        if (!network) return std::string("no /30 of 10.231.0.0/16 is free on this machine");
        std::unique_ptr<NamespaceLink> link(new NamespaceLink(*network));
        if (auto failure = set_up(::getpid(), *network)) return *failure;
        // Two processes that chose the same /30 at once each see the other's veth now, and both
        // give way.
        held = held_networks();
        if (auto* failure = std::get_if<std::string>(&held)) return *failure;
        last_clash.clear();
        for (const auto& entry : std::get<std::vector<HeldNetwork>>(held)) {
            if (entry.interface != link->host_veth && overlaps(entry, *network)) {
                last_clash = entry.interface + " holds " + link->host_address + "/30 too";
            }
        }
        if (last_clash.empty()) return link;
    }
    return "no /30 held by no other interface in " + std::to_string(kTries) +
           " tries; the last: " + last_clash;
}

namespace {

// Runs `step` on a thread that has joined the namespace `name` (sockets it makes stay in that
// namespace), then ends the thread.
[[nodiscard]] std::variant<Socket, SocketError> inside_namespace(
    const std::string& name, const std::function<std::variant<Socket, SocketError>()>& step) {
    std::variant<Socket, SocketError> result = SocketError{0, "enter " + name + ": not run"};
    std::thread inside([&] {
        const int fd = ::open((kNamespaceFolder + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            result = SocketError{errno, "enter " + name + ": " + std::strerror(errno)};
        } else {
            result = step();
        }
        if (fd >= 0) ::close(fd);
    });
    inside.join();
    return result;
}

}  // namespace

std::variant<Socket, SocketError> NamespaceLink::connect_from_inside(
    const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) const {
    const std::string step = "connect from " + name + " to " + host + ":" + std::to_string(port);
    return inside_namespace(name, [&] { return connect_within(step, host, port, limit); });
}

std::variant<Socket, SocketError> NamespaceLink::listen_inside() const {
    const std::string step = "listen on " + inside_address + " in " + name + ": ";
    return inside_namespace(name, [&]() -> std::variant<Socket, SocketError> {
        auto opened = Socket::open_tcp();
        if (auto* error = std::get_if<SocketError>(&opened)) {
            return SocketError{error->code, step + error->text};
        }
        Socket listener = std::move(std::get<Socket>(opened));
        auto failure = listener.bind(inside_address, 0);
        if (!failure) failure = listener.listen(1);
        if (failure) return SocketError{failure->code, step + failure->text};
        return listener;
    });
}

std::optional<std::string> NamespaceLink::silence_inside() const {
    return ip({"-n", name, "route", "add", "blackhole", host_address + "/32"});
}

std::optional<std::string> leave_link_behind(pid_t owner, const std::string& host_address) {
    in_addr raw{};
    if (::inet_pton(AF_INET, host_address.c_str(), &raw) != 1) {
        return "not a dotted IPv4 address: " + host_address;
    }
    const std::uint32_t network = (ntohl(raw.s_addr) - 1) & ~std::uint32_t{3};
    auto failure = set_up(owner, network);
    // The set-up's failure is the one to tell; what stays goes with the next link made.
    if (failure) static_cast<void>(remove_link_of(owner));
    return failure;
}

std::vector<std::string> remains_of(pid_t owner) {
    std::vector<std::string> remains;
    std::error_code ignored;
    for (const std::string& path :
         {kNamespaceFolder + namespace_of(owner), kInterfaceFolder + host_veth_of(owner)}) {
        if (std::filesystem::exists(path, ignored)) remains.push_back(path);
    }
    return remains;
}

std::optional<std::string> remove_link_of(pid_t owner) {
    // The veth pair first: deleting one end deletes both at once, while the interfaces of a
    // deleted namespace go only when the kernel gets round to it.
    std::optional<std::string> failure;
    std::error_code ignored;
    if (std::filesystem::exists(kInterfaceFolder + host_veth_of(owner), ignored)) {
        failure = ip({"link", "delete", host_veth_of(owner)});
    }
    if (std::filesystem::exists(kNamespaceFolder + namespace_of(owner), ignored)) {
        if (auto namespace_failure = ip({"netns", "delete", namespace_of(owner)})) {
            failure = namespace_failure;
        }
    }
    // Another process removing the same leftover at the same time makes a step fail harmlessly.
    if (remains_of(owner).empty()) return std::nullopt;
    return failure ? failure : "still there after removal: " + remains_of(owner).front();
}

}  // namespace relay_test
