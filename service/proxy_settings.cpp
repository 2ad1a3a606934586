#include "service/proxy_settings.h"

#include <vector>

namespace {

// The non-empty pieces of `list` between any of `separators`.
[[nodiscard]] std::vector<std::string_view> entries_of(std::string_view list,
                                                       std::string_view separators) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find_first_of(separators, start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Whether `text` matches `pattern`, without regard to case, '*' matching any run of characters.
// Returns to the last '*' on a mismatch, so at most pattern times text steps.
bool matches_wildcard(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A port from 1 to 65535 written in decimal, or nothing.
[[nodiscard]] std::optional<int> port_of(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// A host name or IPv4 address, or an IPv6 address in brackets: nothing that could end or change
// libcurl's proxy URL (no '@', '/', blank or control character).
bool is_plain_host(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (const char c : host.substr(1, host.size() - 2)) {
            const bool hex = is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
            if (!hex && c != ':' && c != '.') return false;
        }
        return true;
    }
    for (const char c : host) {
        const bool letter = lower(c) >= 'a' && lower(c) <= 'z';
        if (!letter && !is_digit(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// "http://host:port" for a proxy list's server "[http://]host[:port][/]".
[[nodiscard]] std::optional<std::string> http_proxy_url(std::string_view server) {
    const std::string_view http = "http://";
    if (server.size() >= http.size() && equal_ignoring_case(server.substr(0, http.size()), http)) {
        server.remove_prefix(http.size());
    }
    if (!server.empty() && server.back() == '/') server.remove_suffix(1);
    // The port follows the last ':' after an IPv6 address's closing bracket.
    const std::size_t host_end = server.empty() || server.front() != '['
                                     ? server.find(':')
                                     : server.find(']') + 1;  // npos + 1: no bracket, refused below
    const std::string_view host = server.substr(0, host_end);
    std::optional<int> port = 80;  // WinHTTP's and WinINet's port for a proxy that names none
    if (host_end < server.size()) {
        if (server[host_end] != ':') return std::nullopt;
        port = port_of(server.substr(host_end + 1));
    }
    if (!port || !is_plain_host(host)) return std::nullopt;
    return "http://" + std::string(host) + ":" + std::to_string(*port);
}

}  // namespace

std::optional<std::string> https_proxy_of(std::string_view proxy_list) {
    std::optional<std::string_view> for_https;
    std::optional<std::string_view> for_every_scheme;
    for (const std::string_view entry : entries_of(proxy_list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!for_every_scheme) for_every_scheme = entry;
        } else if (!for_https && equal_ignoring_case(entry.substr(0, equals), "https")) {
            for_https = entry.substr(equals + 1);
        }
    }
    if (for_https) return http_proxy_url(*for_https);
    if (for_every_scheme) return http_proxy_url(*for_every_scheme);
    return std::nullopt;
}

bool bypasses_proxy(std::string_view bypass_list, std::string_view host, int port) {
    for (std::string_view entry : entries_of(bypass_list, ";, \t\r\n")) {
        if (equal_ignoring_case(entry, "<local>")) {
            // An intranet name: no dot, and no IPv6 address either.
            if (host.find_first_of(".:") == std::string_view::npos) return true;
            continue;
        }
        const std::size_t scheme_end = entry.find("://");
        if (scheme_end != std::string_view::npos) {
            if (!equal_ignoring_case(entry.substr(0, scheme_end), "https")) continue;
            entry.remove_prefix(scheme_end + 3);
            if (entry.empty()) continue;
        }
        // "host:port" names one port; an IPv6 address keeps its colons inside its brackets, and
        // one without brackets has no port.
        const std::size_t colon = entry.rfind(':');
        const bool has_port = colon != std::string_view::npos &&
                              (entry.front() == '[' ? colon > 0 && entry[colon - 1] == ']'
                                                    : entry.find(':') == colon);
        if (has_port) {
            const std::string_view entry_port = entry.substr(colon + 1);
            if (entry_port != "*" && port_of(entry_port) != port) continue;
            entry = entry.substr(0, colon);
        }
        if (matches_wildcard(entry, host)) return true;
    }
    return false;
}

std::string proxy_without_credentials(std::string_view proxy_url) {
    std::string_view scheme;
    const std::size_t scheme_end = proxy_url.find("://");
    if (scheme_end != std::string_view::npos) {
        scheme = proxy_url.substr(0, scheme_end + 3);
        proxy_url.remove_prefix(scheme_end + 3);
    }
    // The last '@' ends the user information, whatever a password holds; then the path goes.
    const std::size_t user_end = proxy_url.rfind('@');
    if (user_end != std::string_view::npos) proxy_url.remove_prefix(user_end + 1);
    proxy_url = proxy_url.substr(0, proxy_url.find_first_of("/?#"));
    // One line of plain text, whatever the variable held.
    std::string shown;
    for (const char c : std::string(scheme) + std::string(proxy_url)) {
        shown += c > ' ' && c < 0x7f ? c : '?';
    }
    return shown;
}
