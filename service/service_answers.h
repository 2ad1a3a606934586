#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "service/rental_result.h"

// How the rental service's answers are read, apart from the transport.

// Arrays and objects nested deeper than this make an answer unreadable: the service's answers
// nest three deep, and every later copy, print or comparison of a value recurses per level.
constexpr int kMaxAnswerNesting = 64;

// Whether an answer of HTTP `status` counts as no answer from the service itself: a time-out
// (408), too early (425), too many requests (429) or a server error (500 to 599), whatever its
// body.
[[nodiscard]] bool is_no_answer_status(long status);

// The body parsed as JSON (UTF-8 bytes as they are), or nothing when it isn't JSON or nests
// deeper than kMaxAnswerNesting.
[[nodiscard]] std::optional<nlohmann::json> parse_answer_body(std::string_view body);

// The rented-phone result of a parsed answer: an object without "data" gives Sai_Token, "data"
// an empty array gives No_re, any other "data" (null, false, 0, "", {} included) the rental list,
// with each record of an array read (read_rental_record).
[[nodiscard]] RentalResult rental_result_of(const nlohmann::json& answer);

// Element 1 of the first element of "data", which must be an array of at least three elements.
[[nodiscard]] std::optional<nlohmann::json> days_left_of(const nlohmann::json& answer);

// "content" of the first element of "data", which must be an object holding it.
[[nodiscard]] std::optional<nlohmann::json> notice_of(const nlohmann::json& answer);
