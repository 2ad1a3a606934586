// A token as a form field value: the encoding holds only safe characters and decodes back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "service/form_encoding.h"

namespace {

// Lower-case digits give -1, so an encoding such as "%2f" fails the check below; only "%2F"
// passes.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::string encoded = form_encode(value);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            // Both digits must exist before they are read: in "%2" the size is 2 and i + 2 is 2,
            // so the check stops the run.
            FUZZ_CHECK(i + 2 < encoded.size());
            const int high = hex_value(encoded[i + 1]);
            const int low = hex_value(encoded[i + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0);
            // "%C3" gives 12 * 16 + 3 = 195, cast back to the single byte it stood for.
            decoded += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
                               c == '_';
            FUZZ_CHECK(plain);
            decoded += c;
        }
    }
    // Also catches an unescaped plus sign, which would have come back as a space.
    FUZZ_CHECK(decoded == value);
    return 0;
}
