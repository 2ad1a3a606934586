#pragma once

#include <optional>

#include "platform/socket.h"

// How a direction that the kernel carried ended: the source closed (no failure) or a receive or
// send failed.
struct KernelForwardEnd {
    std::optional<SocketError> failure;
};

// Carries one direction of a joined pair inside the kernel, without copying the bytes through
// this process (Linux: splice(2) through a pipe of its own), until the source closes or a call
// fails; every byte received is sent on before it returns. Nothing when the system refuses
// that for these sockets before any byte was taken: the caller then copies. Shuts nothing down.
[[nodiscard]] std::optional<KernelForwardEnd> forward_in_kernel(Socket& source,
                                                                Socket& destination);
