#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Which proxy a rental-service request goes through, chosen afresh for each request (the
// settings can change while the program runs).

struct ProxyChoice {
    // The proxy to give libcurl, with the current user's credentials for its authentication;
    // empty: none given, libcurl follows the proxy environment variables itself (or goes direct).
    std::string proxy;
    // The proxy as the log names it, never with a credential; empty for a direct connection.
    std::string shown;
};

// A variable's value, or nothing when it is unset or empty.
using VariableReader = std::function<std::optional<std::string>(const char* name)>;

// The environment's proxy where it names one (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY: the
// first set, as libcurl reads them), left to libcurl; else `system_proxy()`'s "http://host:port",
// asked only then, given to libcurl; else none. Where no_proxy or NO_PROXY is set, libcurl goes
// direct to a host it names whichever proxy was chosen, and `shown` says so.
ProxyChoice choose_proxy(const VariableReader& variable,
                         const std::function<std::optional<std::string>()>& system_proxy);

// choose_proxy with this process's environment and the system's proxy settings for `url`: on
// Windows the current user's (a proxy with its bypass list, an automatic configuration script or
// automatic detection), looked up for at most `limit`; none on other systems.
ProxyChoice proxy_for(const std::string& url, std::chrono::milliseconds limit);
