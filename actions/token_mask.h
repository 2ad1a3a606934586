#pragma once

#include <string>
#include <string_view>

// `token` (UTF-8) with every character but its last four replaced by "*"; a token of four
// characters or fewer becomes all asterisks, one per character.
[[nodiscard]] std::string mask_token(std::string_view token);
