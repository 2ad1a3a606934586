#pragma once

#include <string>
#include <string_view>

// The scheme and host of the rental service's URL, as the log names the service:
// "https://rental.example.com" for "https://user:secret@rental.example.com:8443/path". What could
// carry a secret (user information, path, query) is never part of it.
[[nodiscard]] std::string service_origin(std::string_view url);
