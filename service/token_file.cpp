// Reading the token file; its path's form on each platform is in token_file_posix.cpp and
// token_file_win.cpp.
#include "service/token_file.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>

#include "service/utf8.h"

namespace {

// The file's bytes; nothing when it can't be read or holds more than `byte_limit` bytes.
[[nodiscard]] std::optional<std::string> read_whole_file(const std::string& path,
                                                         std::size_t byte_limit) {
    // u8path: the path is UTF-8 on every platform, also where the system's narrow paths are not.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (static_cast<std::size_t>(in.gcount()) > byte_limit - content.size())
            return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return content;
}

// A line ends at LF, CR LF or CR; a break at the very end only ends the last line.
[[nodiscard]] std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

std::optional<std::vector<std::string>> decode_token_file(std::string_view content) {
    if (!is_valid_utf8(content)) return std::nullopt;
    // Notepad's "UTF-8 with BOM" puts one before the first token, which the user never typed
    // and the service would not know. Elsewhere it is a character of a token like any other.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        content.remove_prefix(kByteOrderMark.size());
    }
    return split_lines(content);
}

std::optional<std::vector<std::string>> GetToken(const std::string& token_file) {
    return read_tokens_within(token_file, std::numeric_limits<std::size_t>::max());
}

std::optional<std::vector<std::string>> read_tokens_within(const std::string& token_file,
                                                           std::size_t byte_limit) {
    const std::optional<std::string> content = read_whole_file(token_file, byte_limit);
    if (!content) return std::nullopt;
    return decode_token_file(*content);
}
