#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Which proxy a rental-service request goes through, chosen for each request from the
// environment and the system's settings as kept ready in the background (they can change while
// the program runs; looking them up can take seconds).

struct ProxyChoice {
    // The proxy to give libcurl, with the current user's credentials for its authentication;
    // empty: none given, libcurl follows the proxy environment variables itself (or goes direct).
    std::string proxy;
    // The proxy as the log names it, never with a credential; empty for a direct connection.
    std::string shown;
    // Whether `proxy` (the system's) authenticates as the logged-on user, with Negotiate or NTLM
    // only: Basic would send a password, and only a proxy variable's own credentials may go
    // that way (libcurl uses them for a variable's proxy).
    bool logged_on_user = false;
};

// A variable's value, or nothing when it is unset or empty.
using VariableReader = std::function<std::optional<std::string>(const char* name)>;

// The environment's proxy where it names one (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY: the
// first set, as libcurl reads them), left to libcurl; else `system_proxy()`'s "http://host:port",
// asked only then, given to libcurl; else none. Where no_proxy or NO_PROXY is set, libcurl goes
// direct to a host it names whichever proxy was chosen, and `shown` says so.
[[nodiscard]] ProxyChoice choose_proxy(
    const VariableReader& variable,
    const std::function<std::optional<std::string>()>& system_proxy);

// choose_proxy with this process's environment and the system's proxy settings for `url`: on
// Windows the current user's (a proxy with its bypass list, an automatic configuration script or
// automatic detection) as last looked up in the background (keep_system_proxy_ready), waiting
// only for the very first look, at most 100 ms; none on other systems. Never waits for
// automatic configuration.
[[nodiscard]] ProxyChoice proxy_for(const std::string& url);

// Starts keeping the system's proxy for `url` ready: looked up at once on a thread of its own,
// again every minute and when the machine's addresses change; automatic detection that found
// nothing rests five minutes, a look that failed otherwise is asked again at the next request.
// Later calls for the same `url` do nothing; nothing on systems
// without proxy settings.
void keep_system_proxy_ready(const std::string& url);

// Looks the system's proxy for `url` up again now and waits at most `limit` for the answer;
// whether it came (tests that change the settings).
[[nodiscard]] bool look_up_system_proxy_again(const std::string& url,
                                              std::chrono::milliseconds limit);
