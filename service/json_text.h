#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The text shown for a JSON value: a text unchanged, an integer in plain decimal digits, anything
// else its compact JSON text ("2.5", "true", "null", "{\"a\":1}").
[[nodiscard]] std::string json_text(const nlohmann::json& value);
