#include "service/curl_service_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "common/diagnostic.h"
#include "service/form_encoding.h"
#include "service/proxy_authentication.h"
#include "service/proxy_choice.h"
#include "service/service_answers.h"

namespace {

constexpr char kServicePath[] = "/2T_modun/modun_post.php";
constexpr char kContentType[] = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8";

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// The body read so far; a write past the limit stops the transfer (CURLE_WRITE_ERROR).
struct BoundedBody {
    std::string text;
    std::size_t limit;
};

size_t append_within_limit(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<BoundedBody*>(target);
    const std::size_t length = size * count;
    if (length > body->limit - body->text.size()) return 0;
    body->text.append(data, length);
    return length;
}

// Sets every option; the first option libcurl refuses (for example in a build without TLS), or
// CURLE_OK. `error_text` (CURL_ERROR_SIZE bytes) receives libcurl's own text of a failure.
[[nodiscard]] CURLcode configure(CURL* easy, const std::string& url, const std::string& ca_bundle,
                                 const std::string& form_body, curl_slist* headers,
                                 BoundedBody* body, char* error_text,
                                 std::chrono::milliseconds connect_limit,
                                 std::chrono::milliseconds total_limit) {
    const CURLcode codes[] = {
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text),
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str()),
        // HTTPS only, also should the URL or a proxy suggest another scheme.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"),
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
        // Worker threads share the process: no signals for time-outs.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
        // Schannel (Windows) otherwise fails every request when the authority's revocation
        // server can't be reached, or when an antivirus that scans HTTPS signs with a root of its
        // own that names none; a revoked certificate is still refused. Other TLS back ends
        // ignore the option.
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                         static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)),
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L),
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count())),
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit.count())),
        curl_easy_setopt(easy, CURLOPT_POST, 1L),
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form_body.c_str()),
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(form_body.size())),
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers),
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_within_limit),
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, body),
        ca_bundle.empty() ? CURLE_OK : curl_easy_setopt(easy, CURLOPT_CAINFO, ca_bundle.c_str()),
    };
    for (const CURLcode code : codes) {
        if (code != CURLE_OK) return code;
    }
    return CURLE_OK;
}

// The proxy chosen for this request. The system's authenticates as the logged-on user with
// Negotiate or NTLM (":" asks an SSPI build, Windows', for the user's own credentials), never
// Basic, which would offer empty credentials to a proxy that asks only for Basic. A proxy
// variable's proxy is left to libcurl, with the credentials the variable gives.
[[nodiscard]] CURLcode use_proxy(CURL* easy, const ProxyChoice& proxy) {
    if (proxy.proxy.empty()) return CURLE_OK;
    const CURLcode codes[] = {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str()),
        proxy.logged_on_user
            ? curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                               static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM))
            : CURLE_OK,
        proxy.logged_on_user ? curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":") : CURLE_OK,
    };
    for (const CURLcode code : codes) {
        if (code != CURLE_OK) return code;
    }
    return CURLE_OK;
}

// One line for a request that failed in transport: its kind, libcurl's text and the proxy it went
// through; a proxy that asked for authentication and did not take what was offered (407) has a
// line of its own naming the schemes it offered. The form body, which holds the token, and any
// credential are never part of it.
void write_failure_line(const char* kind, CURLcode code, const char* error_text,
                        const std::string& proxy_shown, long proxy_status,
                        unsigned long proxy_schemes) {
    if (proxy_status == 407) {
        diag::write_line(proxy_refusal_line(kind, proxy_shown, proxy_schemes));
        return;
    }
    const char* text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    std::string line = std::string(kind) + " request failed: " + text;
    if (!proxy_shown.empty()) line += " (through proxy " + proxy_shown + ")";
    diag::write_line(line);
}

// One line for an answer whose status counts as none (is_no_answer_status).
void write_status_line(const char* kind, long status) {
    diag::write_line(std::string(kind) + " request failed: HTTP status " + std::to_string(status) +
                     ", counted as no answer");
}

}  // namespace

void init_http_client_library() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlServiceClient::CurlServiceClient(std::string base_url, std::string ca_bundle,
                                     std::chrono::milliseconds connect_limit,
                                     std::chrono::milliseconds total_limit,
                                     std::size_t answer_limit)
    : m_url(std::move(base_url) + kServicePath),
      m_ca_bundle(std::move(ca_bundle)),
      m_connect_limit(connect_limit),
      m_total_limit(total_limit),
      m_answer_limit(answer_limit) {
    // The system's proxy is looked up from now on, off the thread of any request.
    keep_system_proxy_ready(m_url);
}

bool CurlServiceClient::look_up_proxy_again(std::chrono::milliseconds limit) const {
    return look_up_system_proxy_again(m_url, limit);
}

std::optional<CurlServiceClient::HttpAnswer> CurlServiceClient::post(
    const char* kind, const std::string& form_body) const {
    char error_text[CURL_ERROR_SIZE] = "";
    // The choice at hand: the system's proxy is kept ready in the background, so this takes no
    // time but at the very first request (at most 100 ms); it still counts towards the limit.
    const auto started = std::chrono::steady_clock::now();
    const ProxyChoice proxy = proxy_for(m_url);
    const auto looked_up = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const std::chrono::milliseconds transfer_limit =
        std::max(std::chrono::milliseconds(1), m_total_limit - looked_up);

    const EasyHandle easy(curl_easy_init());
    const HeaderList headers(curl_slist_append(nullptr, kContentType));
    if (!easy || !headers) {
        write_failure_line(kind, CURLE_OUT_OF_MEMORY, error_text, proxy.shown, 0, 0);
        return std::nullopt;
    }
    BoundedBody body{{}, m_answer_limit};
    CURLcode code = configure(easy.get(), m_url, m_ca_bundle, form_body, headers.get(), &body,
                              error_text, m_connect_limit, transfer_limit);
    if (code == CURLE_OK) code = use_proxy(easy.get(), proxy);
    if (code == CURLE_OK) code = curl_easy_perform(easy.get());
    long status = 0;
    if (code == CURLE_OK) code = curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The proxy's answer to the tunnel's CONNECT, and the schemes it offered when it asked for
    // authentication.
    long proxy_status = 0;
    long proxy_schemes = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    curl_easy_getinfo(easy.get(), CURLINFO_PROXYAUTH_AVAIL, &proxy_schemes);
    if (code != CURLE_OK || proxy_status == 407) {
        write_failure_line(kind, code, error_text, proxy.shown, proxy_status,
                           static_cast<unsigned long>(proxy_schemes));
        return std::nullopt;
    }
    return HttpAnswer{status, std::move(body.text)};
}

std::optional<nlohmann::json> CurlServiceClient::post_for_json(const char* kind,
                                                               const std::string& form_body) const {
    const std::optional<HttpAnswer> answer = post(kind, form_body);
    if (!answer) return std::nullopt;
    return parse_answer_body(answer->body);
}

RentalResult CurlServiceClient::Get_Data_thuephone(const std::string& token) {
    const char kind[] = "Get_Data_thuephone";
    const std::optional<HttpAnswer> answer =
        post(kind, "t=api-get-maythue&tokensite=" + form_encode(token));
    if (!answer) return {RentalOutcome::Sai_Token, {}, false};
    // A server's error page is no rejection of the token; LOAD TOKEN, which reads only the
    // outcome, still sees the Sai_Token of a body that is not a rental list.
    const bool answered = !is_no_answer_status(answer->status);
    if (!answered) write_status_line(kind, answer->status);
    const std::optional<nlohmann::json> parsed = parse_answer_body(answer->body);
    RentalResult result;
    if (parsed) {
        diag::write_line(answer->body);
        result = rental_result_of(*parsed);
    }
    result.answered = answered;
    return result;
}

std::optional<nlohmann::json> CurlServiceClient::days_left(const std::string& token) {
    const std::optional<nlohmann::json> answer =
        post_for_json("days_left", "t=api-get-ngay&tokensite=" + form_encode(token));
    if (!answer) return std::nullopt;
    return days_left_of(*answer);
}

std::optional<nlohmann::json> CurlServiceClient::notice() {
    const std::optional<nlohmann::json> answer = post_for_json("notice", "t=api-get-thongbao");
    if (!answer) return std::nullopt;
    return notice_of(*answer);
}
