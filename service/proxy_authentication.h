#pragma once

#include <string>

// The line for a request that a proxy refused with 407 (authentication required): the request's
// `kind`, the proxy as the log shows it (never with a credential) and the schemes it offered,
// `schemes` in libcurl's CURLAUTH_* bits (CURLINFO_PROXYAUTH_AVAIL); where it offers Basic, how
// to give it a user and password. Pure.
[[nodiscard]] std::string proxy_refusal_line(const std::string& kind,
                                             const std::string& proxy_shown, unsigned long schemes);
