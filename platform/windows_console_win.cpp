#include <windows.h>

#include <string>
#include <string_view>

#include "platform/windows_console.h"
#include "platform/windows_text.h"

namespace {

// Older consoles fail one large WriteConsoleW whole; pieces of this many UTF-16 units don't.
constexpr std::size_t kPiece = 8192;

}  // namespace

std::function<void(std::string_view bytes)> console_sink(void* console) {
    return [console](std::string_view bytes) {
        const std::wstring text = to_utf16(bytes);
        std::wstring_view left = text;
        while (!left.empty()) {
            std::size_t piece = left.size() < kPiece ? left.size() : kPiece;
            // A character in two UTF-16 units is never split between two writes.
            if (piece < left.size() && IS_HIGH_SURROGATE(left[piece - 1])) --piece;
            DWORD written = 0;
            if (!WriteConsoleW(console, left.data(), static_cast<DWORD>(piece), &written,
                               nullptr) ||
                written == 0)
                return;  // the console is gone: the lines still reach the log file
            left.remove_prefix(written);
        }
    };
}
