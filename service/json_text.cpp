#include "service/json_text.h"

std::string json_text(const nlohmann::json& value) {
    // nlohmann keeps integers as 64-bit integers and prints them as plain digits.
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}
