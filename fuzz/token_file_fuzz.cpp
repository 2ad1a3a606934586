// The bytes of a token file: decoded into tokens, which must be the file's lines (without a
// byte-order mark at its start).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "service/token_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto tokens = decode_token_file(content);
    if (!tokens) return 0;
    std::size_t bytes = 0;
    for (const std::string& token : *tokens) {
        FUZZ_CHECK(token.find('\n') == std::string::npos && token.find('\r') == std::string::npos);
        bytes += token.size();
    }
    // Every byte but the line breaks and a leading byte-order mark is in exactly one token.
    std::size_t breaks = 0;
    for (char c : content) breaks += (c == '\n' || c == '\r') ? 1 : 0;
    const std::size_t mark = content.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    FUZZ_CHECK(bytes + breaks + mark == content.size());
    if (mark != 0 && !tokens->empty()) FUZZ_CHECK(content.substr(3).rfind((*tokens)[0], 0) == 0);
    return 0;
}
