/*
 * Masks by characters rather than bytes, so the visible tail doesn't begin inside a multi-byte
 * UTF-8 character.
 */
#include "actions/token_mask.h"

#include <vector>

namespace {

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string mask_token(std::string_view token) {
    constexpr std::size_t kShown = 4;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (starts_character(token[i])) starts.push_back(i);
    }
    if (starts.size() <= kShown) return std::string(starts.size(), '*');
    // Six characters give hidden = 2: two asterisks, then the text from the third character's
    // first byte.
    const std::size_t hidden = starts.size() - kShown;
    return std::string(hidden, '*') + std::string(token.substr(starts[hidden]));
}
