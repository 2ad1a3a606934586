/*
 * Turns one JSON rental record into a RelayPlan, or into the reason it can't be used. The checks
 * run from the outside in: the array and its length, the types of fields 1 to 4, then the address
 * and its port. Each step relies on the ones before it, so their order matters, and the plan is
 * filled only after all have passed.
 */
#include "relay/relay_record.h"

#include <optional>

#include "service/json_text.h"

namespace {

constexpr std::size_t kFieldCount = 7;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A decimal whole number with blanks around it and an optional sign, in its plain form: no plus
// sign, no leading zeros ("  +0080 " -> "80", "-0" -> "0").
std::optional<std::string> read_decimal(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    // Nothing is left of an empty text, blanks alone or a lone sign.
    if (begin == end) return std::nullopt;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    while (begin + 1 < end && text[begin] == '0') ++begin;
    // The digits stay text, so a number of any length can't overflow; its range is not checked
    // here.
    std::string digits = text.substr(begin, end - begin);
    if (negative && digits != "0") digits.insert(0, "-");
    return digits;
}

}  // namespace

std::variant<RelayPlan, std::string> read_rental_record(const nlohmann::json& record) {
    if (!record.is_array()) return std::string("the record is not an array");
    if (record.size() < kFieldCount) {
        return "the record has " + std::to_string(record.size()) + " fields instead of at least " +
               std::to_string(kFieldCount);
    }
    // Field 0 is never read, and fields 5 and 6 may hold other JSON types, as json_text takes the
    // values themselves.
    for (std::size_t field : {1, 2, 3, 4}) {
        if (!record[field].is_string()) return "field " + std::to_string(field) + " is not text";
    }
    const auto& address = record[4].get_ref<const std::string&>();
    const std::size_t colon = address.find(':');
    // A second colon is refused too, so an IPv6 address gives no plan.
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) {
        return "the phone address \"" + address + "\" does not have exactly one \":\"";
    }
    const std::string port_text = address.substr(colon + 1);
    auto port = read_decimal(port_text);
    if (!port) return "the phone port \"" + port_text + "\" is not a decimal number";

    RelayPlan plan;
    plan.device_name = record[2].get<std::string>() + "-" + record[3].get<std::string>() + "-" +
                       record[1].get<std::string>();
    // The host is kept as written while the port is in plain form: "host: 080" gives "host" and
    // "80".
    plan.phone = PhoneAddress{address.substr(0, colon), std::move(*port)};
    plan.expiry = json_text(record[5]);
    plan.status = json_text(record[6]);
    return plan;
}
