#pragma once

#include <string_view>

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogates, nothing past
// U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
