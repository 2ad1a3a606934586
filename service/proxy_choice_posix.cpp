#include <cstdlib>

#include "service/proxy_choice.h"

// No system-wide proxy settings here beyond the environment's variables, which libcurl reads.
ProxyChoice proxy_for(const std::string&) {
    return choose_proxy(
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0') return std::nullopt;
            return std::string(value);
        },
        [] { return std::nullopt; });
}

void keep_system_proxy_ready(const std::string&) {}

bool look_up_system_proxy_again(const std::string&, std::chrono::milliseconds) { return true; }
