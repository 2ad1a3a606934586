// Windows' proxy settings, whatever their text: the first line read as a proxy list, the rest as a
// bypass list checked against a host, and the whole as a proxy variable shown in the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "service/proxy_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = text.find('\n');
    const std::string_view proxy_list = text.substr(0, line_end);
    const std::string_view bypass_list =
        line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);

    if (const auto proxy = https_proxy_of(proxy_list)) {
        // Only "http://host:port": nothing that could carry a credential or end libcurl's URL.
        FUZZ_CHECK(proxy->rfind("http://", 0) == 0);
        FUZZ_CHECK(proxy->find_first_of("@/ \t\r\n", 7) == std::string::npos);
    }
    for (const std::string_view host : {"rental.example.com", "rentalhost", "10.1.2.3"}) {
        static_cast<void>(bypasses_proxy(bypass_list, host, 443));  // any list, no crash
    }
    const std::string shown = proxy_without_credentials(text);
    FUZZ_CHECK(shown.find_first_of("\r\n") == std::string::npos);
    return 0;
}
