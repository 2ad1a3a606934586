#include <cstdlib>

#include "service/proxy_choice.h"

// No system-wide proxy settings here beyond the environment's variables, which libcurl reads.
ProxyChoice proxy_for(const std::string&, std::chrono::milliseconds) {
    return choose_proxy(
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0') return std::nullopt;
            return std::string(value);
        },
        [] { return std::nullopt; });
}
