// The bytes of a token file: decoded into tokens, which must be the file's lines.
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
    // Every byte but the line breaks is in exactly one token.
    std::size_t breaks = 0;
    for (char c : content) breaks += (c == '\n' || c == '\r') ? 1 : 0;
    FUZZ_CHECK(bytes + breaks == content.size());
    return 0;
}
