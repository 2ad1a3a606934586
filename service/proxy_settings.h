#pragma once

#include <optional>
#include <string>
#include <string_view>

// How Windows' proxy settings read as text (the current user's proxy and bypass lists, an
// automatic configuration script's answer), apart from where the text comes from.

// The proxy that a Windows proxy list gives HTTPS requests, as libcurl names it:
// "http://host:port" (port 80 when the entry names none). The list holds entries separated by
// ';' or blanks, each "[scheme=][http://]host[:port]": the "https=" entry if there is one, else
// the first entry without a scheme, which serves every scheme. Nothing when neither is there or
// that entry is not a plain host name or address with a port from 1 to 65535.
[[nodiscard]] std::optional<std::string> https_proxy_of(std::string_view proxy_list);

// Whether the Windows bypass list sends a request to `host` on `port` past the proxy. Entries are
// separated by ';', ',' or blanks and compared with the host without regard to case, '*' standing
// for any run of characters: "*.example.com", "10.1.*", "host:port" (that port only),
// "https://host" (a scheme other than https: not for these requests) and "<local>" (any host name
// without a dot).
[[nodiscard]] bool bypasses_proxy(std::string_view bypass_list, std::string_view host, int port);

// `proxy_url` as the log may show it: scheme, host and port, without user, password or path.
[[nodiscard]] std::string proxy_without_credentials(std::string_view proxy_url);
