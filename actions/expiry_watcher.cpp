#include "actions/expiry_watcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/token_mask.h"
#include "service/json_text.h"

namespace {

bool is_decimal_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the days left, taken as a whole number, are two or fewer; nothing when the value isn't
// a whole number (a number with a fraction is cut toward zero). Only called for values without "-".
[[nodiscard]] std::optional<bool> at_most_two_days(const nlohmann::json& days_left,
                                                   std::string_view text) {
    if (days_left.is_number_unsigned()) return days_left.get<std::uint64_t>() <= 2;
    if (days_left.is_number_integer()) return days_left.get<std::int64_t>() <= 2;
    if (days_left.is_number_float()) return days_left.get<double>() < 3.0;
    if (days_left.is_string() && is_decimal_digits(text)) {
        // Compared as text so that no count of digits can overflow.
        const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
        const std::string_view significant = text.substr(first);
        return significant.empty() || (significant.size() == 1 && significant[0] <= '2');
    }
    return std::nullopt;
}

// The warning for `token` with `days_left` on it, or nothing when none is due.
[[nodiscard]] std::optional<std::string> expiry_warning(const std::string& token,
                                                        const nlohmann::json& days_left) {
    const std::string text = json_text(days_left);
    if (text.find('-') != std::string::npos) {
        return "[" + mask_token(token) + ":ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]";
    }
    const std::optional<bool> soon = at_most_two_days(days_left, text);
    if (!soon || !*soon) return std::nullopt;
    return "[" + mask_token(token) + ":SẮP HẾT HẠN, CÒN " + text + " NGÀY]";
}

}  // namespace

void CheckSTT(const TokenSource& tokens, ServiceClient& client, StatusLines& lines,
              const Sleeper& sleep) {
    for (;;) {
        const std::optional<std::vector<std::string>> current = tokens();
        if (!current) return;
        for (const std::string& token : *current) {
            const std::optional<nlohmann::json> days_left = client.days_left(token);
            if (!days_left) continue;
            if (const std::optional<std::string> warning = expiry_warning(token, *days_left)) {
                lines.set_expiry_line(*warning);
            }
        }
        if (!sleep(std::chrono::seconds(1000))) return;
    }
}
