#pragma once

#include <string>
#include <string_view>

// `value` encoded as a field value of an application/x-www-form-urlencoded body: ASCII letters,
// digits and "*-._" unchanged, a space as "+", every other byte as "%XX".
[[nodiscard]] std::string form_encode(std::string_view value);
