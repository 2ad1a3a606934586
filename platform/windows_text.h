#pragma once

#include <string>
#include <string_view>

// Windows only (windows_text_win.cpp): UTF-8 <-> UTF-16 for the W functions of the Windows API.
// Invalid input becomes U+FFFD; text too long for the API gives an empty string.
[[nodiscard]] std::wstring to_utf16(std::string_view text);
[[nodiscard]] std::string to_utf8(std::wstring_view text);

// The system's text for a Windows error code (GetLastError, WSAGetLastError), in UTF-8 without a
// final line break; "Windows error N" when the system has none.
[[nodiscard]] std::string windows_error_text(unsigned long code);
