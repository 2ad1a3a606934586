#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "service/rental_result.h"

// How the rental service's answers are read, apart from the transport.

// The body parsed as JSON (UTF-8 bytes as they are), or nothing when it isn't JSON.
std::optional<nlohmann::json> parse_answer_body(std::string_view body);

// The rented-phone result of a parsed answer: an object without "data" gives Sai_Token, "data"
// an empty array gives No_re, any other "data" (null, false, 0, "", {} included) the rental list.
RentalResult rental_result_of(const nlohmann::json& answer);

// Element 1 of the first element of "data", which must be an array of at least three elements.
std::optional<nlohmann::json> days_left_of(const nlohmann::json& answer);

// "content" of the first element of "data", which must be an object holding it.
std::optional<nlohmann::json> notice_of(const nlohmann::json& answer);
