#pragma once

#include <string>

#include "platform/socket.h"

// A peer as the diagnostic lines show it: ('127.0.0.1', 51234).
[[nodiscard]] std::string format_peer(const Ipv4Endpoint& peer);
