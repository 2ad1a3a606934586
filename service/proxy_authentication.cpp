#include "service/proxy_authentication.h"

#include <curl/curl.h>

namespace {

struct Scheme {
    unsigned long bit;
    const char* name;
};

constexpr Scheme kSchemes[] = {
    {CURLAUTH_NEGOTIATE, "Negotiate"}, {CURLAUTH_NTLM, "NTLM"},     {CURLAUTH_BASIC, "Basic"},
    {CURLAUTH_DIGEST, "Digest"},       {CURLAUTH_BEARER, "Bearer"},
};

}  // namespace

std::string proxy_refusal_line(const std::string& kind, const std::string& proxy_shown,
                               unsigned long schemes) {
    std::string offered;
    for (const Scheme& scheme : kSchemes) {
        if ((schemes & scheme.bit) == 0) continue;
        offered += (offered.empty() ? "" : ", ") + std::string(scheme.name);
    }
    std::string line = kind + " request failed: proxy " +
                       (proxy_shown.empty() ? std::string("(unnamed)") : proxy_shown) +
                       " requires authentication (HTTP 407) and took none offered; it offers " +
                       (offered.empty() ? std::string("no scheme known here") : offered);
    if ((schemes & CURLAUTH_BASIC) != 0) {
        line +=
            " (Basic only with a user and password in https_proxy: "
            "http://user:password@host:port)";
    }
    return line;
}
