#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/service_client.h"

// The rental service's client over HTTPS: curl_service_client.cpp is the one file that calls
// libcurl.

// Sets up the HTTP client library (curl_global_init). Call once in main before any thread starts;
// later calls do nothing.
void init_http_client_library();

// The rental service over HTTPS with libcurl: each request on an easy handle of its own, HTTPS
// with TLS 1.2 or newer only, the certificate and host name checked, no redirects followed,
// through the proxy chosen for it (proxy_for: libcurl's usual proxy variables, else Windows'
// settings, kept ready in the background from the client's construction on). Revocation is checked
// where the TLS back end can (Schannel), but a revocation server out of reach does not fail the
// request.
class CurlServiceClient : public ServiceClient {
  public:
    // `base_url`: scheme, host and optional port of the service. `ca_bundle`: a CA file trusted
    // instead of the system's authorities, empty for the system's. A request taking longer than
    // `connect_limit` to connect or `total_limit` in all fails, and so does an answer longer than
    // `answer_limit` bytes (real answers are a few KB).
    CurlServiceClient(std::string base_url, std::string ca_bundle,
                      std::chrono::milliseconds connect_limit = std::chrono::seconds(10),
                      std::chrono::milliseconds total_limit = std::chrono::seconds(20),
                      std::size_t answer_limit = kDefaultAnswerLimit);

    static constexpr std::size_t kDefaultAnswerLimit = 4 * 1024 * 1024;

    // Looks the system's proxy settings up again now (they are kept ready in the background) and
    // waits at most `limit` for the answer; whether it came. For callers that just changed them.
    [[nodiscard]] bool look_up_proxy_again(std::chrono::milliseconds limit) const;

    [[nodiscard]] RentalResult Get_Data_thuephone(const std::string& token) override;
    [[nodiscard]] std::optional<nlohmann::json> days_left(const std::string& token) override;
    [[nodiscard]] std::optional<nlohmann::json> notice() override;

  private:
    struct HttpAnswer {
        long status;
        std::string body;
    };
    // The status and body of the answer to a POST of `form_body`; nothing on transport failure,
    // which writes one diagnostic line naming the request's `kind`, libcurl's error text and the
    // proxy.
    [[nodiscard]] std::optional<HttpAnswer> post(const char* kind,
                                                 const std::string& form_body) const;
    // The parsed answer body of a POST, whatever the status; nothing on transport failure or a
    // body that is not JSON.
    [[nodiscard]] std::optional<nlohmann::json> post_for_json(const char* kind,
                                                              const std::string& form_body) const;

    std::string m_url;
    std::string m_ca_bundle;
    std::chrono::milliseconds m_connect_limit;
    std::chrono::milliseconds m_total_limit;
    std::size_t m_answer_limit;
};
