#pragma once

#include <chrono>
#include <optional>
#include <string>

// What the system proxy keeper makes of each look at the system's settings: the proxy requests
// take until the next look, and what it remembers for the looks after. No clock, thread or input
// and output of its own.

using ProxyTime = std::chrono::steady_clock::time_point;

// How one look at the system's settings ended.
enum class ProxyLookOutcome {
    Manual,           // the manual settings alone: automatic configuration off, or not asked
    Found,            // automatic configuration (detection or the script) answered
    DetectionFailed,  // automatic detection found no script (ERROR_WINHTTP_AUTODETECTION_FAILED)
    LookupFailed,     // a script that could not be fetched or run, or another failure of the look
};

// What one look at the system's settings gave.
struct SystemProxyAnswer {
    ProxyLookOutcome outcome = ProxyLookOutcome::Manual;
    // Found: automatic configuration's proxy; otherwise the manual setting's. Nothing: direct.
    std::optional<std::string> proxy;
    // Which automatic configuration was asked (detection, the script's address): an answer kept
    // for one is never used for another.
    std::string configuration;
};

// An answer of automatic configuration, and which configuration gave it.
struct AutomaticProxyAnswer {
    std::string configuration;
    std::optional<std::string> proxy;
};

// What the keeper remembers between looks.
struct ProxyMemory {
    std::optional<std::string> proxy;  // what requests take now; nothing: direct
    // The newest answer automatic configuration gave on this network, kept through failed looks.
    std::optional<AutomaticProxyAnswer> last_automatic;
    // When detection last found nothing: it rests from then on (automatic_configuration_due).
    std::optional<ProxyTime> detection_failed_at;
    // The last look failed: the next request asks for another at once.
    bool look_at_next_request = false;
};

// The memory after a look that ended at `now`. Found: its proxy, kept as the last automatic
// answer. Detection that found nothing: the manual setting, no answer kept, and detection rests.
// Any other failure (a script that can't be fetched, ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT):
// the last automatic answer of the same configuration where there is one, else the manual
// setting, and the next request asks again. Manual: the manual setting, no answer kept, and a
// rest of detection goes on.
[[nodiscard]] ProxyMemory after_proxy_look(const ProxyMemory& before, const SystemProxyAnswer& look,
                                           ProxyTime now);

// The memory after the machine's network changed: what automatic configuration found, or not
// found, held for the network left; requests take the proxy at hand until the next look.
[[nodiscard]] ProxyMemory after_network_change(const ProxyMemory& before);

// Whether the next look may use automatic configuration: not within `pause` after detection
// last found nothing (`failed_at`).
[[nodiscard]] bool automatic_configuration_due(std::optional<ProxyTime> failed_at, ProxyTime now,
                                               std::chrono::steady_clock::duration pause);
