#include "service/rental_record.h"

#include <cstdint>
#include <optional>
#include <string>

#include "service/json_text.h"

namespace {

constexpr std::size_t kFieldCount = 7;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A decimal whole number with blanks around it and an optional sign, in its plain form: no plus
// sign, no leading zeros ("  +0080 " -> "80", "-0" -> "0").
[[nodiscard]] std::optional<std::string> read_decimal(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end) return std::nullopt;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    while (begin + 1 < end && text[begin] == '0') ++begin;
    std::string digits = text.substr(begin, end - begin);
    if (negative && digits != "0") digits.insert(0, "-");
    return digits;
}

// The port a decimal in plain form names, when it lies in 0 to 65535.
[[nodiscard]] std::optional<std::uint16_t> port_number(const std::string& plain_decimal) {
    if (plain_decimal.empty() || plain_decimal[0] == '-' || plain_decimal.size() > 5) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(plain_decimal);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

RentalEntry read_rental_record(const nlohmann::json& record) {
    if (!record.is_array()) return SkippedRecord{"the record is not an array"};
    if (record.size() < kFieldCount) {
        return SkippedRecord{"the record has " + std::to_string(record.size()) +
                             " fields instead of at least " + std::to_string(kFieldCount)};
    }
    for (std::size_t field : {1, 2, 3, 4}) {
        if (!record[field].is_string()) {
            return SkippedRecord{"field " + std::to_string(field) + " is not text"};
        }
    }
    const auto& address = record[4].get_ref<const std::string&>();
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) {
        return SkippedRecord{"the phone address \"" + address +
                             "\" does not have exactly one \":\""};
    }
    const std::string port_text = address.substr(colon + 1);
    const auto decimal = read_decimal(port_text);
    if (!decimal)
        return SkippedRecord{"the phone port \"" + port_text + "\" is not a decimal number"};

    RelayPlan plan;
    plan.device_name = record[2].get<std::string>() + "-" + record[3].get<std::string>() + "-" +
                       record[1].get<std::string>();
    const std::string host = address.substr(0, colon);
    plan.phone = PhoneAddress{host, port_number(*decimal)};
    plan.phone_text = host + ":" + *decimal;
    plan.expiry = json_text(record[5]);
    plan.status = json_text(record[6]);
    return plan;
}
