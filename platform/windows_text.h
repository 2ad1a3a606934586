#pragma once

#include <string>
#include <string_view>

// Windows only (windows_text_win.cpp): UTF-8 <-> UTF-16 for the W functions of the Windows API.
// Invalid input becomes U+FFFD; text too long for the API gives an empty string.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);
