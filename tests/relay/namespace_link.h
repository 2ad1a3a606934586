#pragma once

// A network namespace joined to this one by a veth pair, so that a peer of the relay comes from
// another machine as far as the relay can tell (Linux, as root). A link is named after the
// process that made it: the namespace `talvero-relay-<pid>`, the veth here `tvr<pid>h`. A
// process ended from outside never removes its link; the next one to make a link does.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/socket.h"

namespace relay_test {

// Why no link can be made here (not root, no `ip` command); nothing when one can.
[[nodiscard]] std::optional<std::string> namespace_links_unavailable();

class NamespaceLink {
  public:
    // Removes the links left by processes that no longer exist (and any of this process's id,
    // left by an earlier process that had it), then makes this process's link on a /30 of
    // 10.231.0.0/16 that no interface here overlaps. The failing step's text when it can't.
    // One link per process at a time.
    [[nodiscard]] static std::variant<std::unique_ptr<NamespaceLink>, std::string> create();

    // Deletes the veth pair and the namespace.
    ~NamespaceLink();
    NamespaceLink(const NamespaceLink&) = delete;
    NamespaceLink& operator=(const NamespaceLink&) = delete;

    // A connection from inside the namespace to the dotted `host`:`port`, made within `limit`
    // (on a thread that joins the namespace and then ends). Otherwise an error whose text names
    // the step that failed.
    [[nodiscard]] std::variant<Socket, SocketError> connect_from_inside(
        const std::string& host, std::uint16_t port,
        std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // A listener on inside_address, on a port the system picks, made inside the namespace: a
    // phone on another machine. Otherwise an error whose text names the step that failed.
    [[nodiscard]] std::variant<Socket, SocketError> listen_inside() const;

    // From now on the namespace sends nothing back to this side (a blackhole route towards
    // host_address), as a phone or a path gone silent: no answer, no reset, no ICMP error. The
    // failing step's text when it can't.
    [[nodiscard]] std::optional<std::string> silence_inside() const;

    const std::string name;            // the namespace
    const std::string host_veth;       // the pair's end here
    const std::string host_address;    // on host_veth, x.y.z.1 of the /30
    const std::string inside_address;  // the namespace's end, x.y.z.2 of the /30

  private:
    // This process's link on the /30 `network`, not made yet.
    explicit NamespaceLink(std::uint32_t network);
};

// Makes the link that process `owner` would make, on the /30 whose first host address is the
// dotted `host_address`, and leaves it in place, as a process killed during its test does. While
// `owner` lives, no other process removes it. The failing step's text when it can't.
[[nodiscard]] std::optional<std::string> leave_link_behind(pid_t owner,
                                                           const std::string& host_address);

// The paths of `owner`'s namespace (under /run/netns) and veth here (under /sys/class/net) that
// exist now.
[[nodiscard]] std::vector<std::string> remains_of(pid_t owner);

// Deletes `owner`'s veth pair and namespace, those that exist; the failing step's text if one
// stays.
[[nodiscard]] std::optional<std::string> remove_link_of(pid_t owner);

}  // namespace relay_test
