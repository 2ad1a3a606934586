#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The tokens of `token_file` (a UTF-8 path) in file order, read afresh on every call: one per
// line (LF, CR LF or CR), empty lines and blanks kept; a byte-order mark at the very start of the
// file is not part of the first token. Nothing when the file can't be opened or read or isn't
// valid UTF-8.
[[nodiscard]] std::optional<std::vector<std::string>> GetToken(const std::string& token_file);

// GetToken for a reader that looks often (the attachment keeper, every second): nothing also when
// the file holds more than `byte_limit` bytes.
[[nodiscard]] std::optional<std::vector<std::string>> read_tokens_within(
    const std::string& token_file, std::size_t byte_limit);

// The tokens in the bytes of a token file, as GetToken reads them; nothing when the bytes aren't
// valid UTF-8.
[[nodiscard]] std::optional<std::vector<std::string>> decode_token_file(std::string_view content);

// The token file's full path: `program_dir` followed by "/bin/token.txt" ("\bin\token.txt" on
// Windows).
[[nodiscard]] std::string token_file_path(const std::string& program_dir);
