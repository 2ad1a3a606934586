#include "service/system_proxy_decision.h"

ProxyMemory after_proxy_look(const ProxyMemory& before, const SystemProxyAnswer& look,
                             ProxyTime now) {
    ProxyMemory after;
    switch (look.outcome) {
        case ProxyLookOutcome::Found:
            after.proxy = look.proxy;
            after.last_automatic = AutomaticProxyAnswer{look.configuration, look.proxy};
            break;
        case ProxyLookOutcome::DetectionFailed:
            // Nothing to find here: asking again each minute would hold the lookup thread for
            // seconds each time (detection on a network without it), for nothing.
            after.proxy = look.proxy;
            after.detection_failed_at = now;
            break;
        case ProxyLookOutcome::LookupFailed: {
            // A script server that blipped, or a script that failed once: on a network that lets
            // only the proxy through, the manual setting (usually none) would fail every request
            // until the next look. The answer at hand still holds here; a request asks again.
            const bool kept =
                before.last_automatic && before.last_automatic->configuration == look.configuration;
            if (kept) {
                after.last_automatic = before.last_automatic;
                after.proxy = before.last_automatic->proxy;
            } else {
                after.proxy = look.proxy;
            }
            after.look_at_next_request = true;
            break;
        }
        case ProxyLookOutcome::Manual:
            // Looks while detection rests are of the manual settings: the rest goes on.
            after.proxy = look.proxy;
            after.detection_failed_at = before.detection_failed_at;
            break;
    }
    return after;
}

ProxyMemory after_network_change(const ProxyMemory& before) {
    ProxyMemory after = before;
    after.last_automatic.reset();
    after.detection_failed_at.reset();
    return after;
}

bool automatic_configuration_due(std::optional<ProxyTime> failed_at, ProxyTime now,
                                 std::chrono::steady_clock::duration pause) {
    return !failed_at || now - *failed_at >= pause;
}
