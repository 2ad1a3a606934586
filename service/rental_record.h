#pragma once

#include <nlohmann/json.hpp>

#include "relay/relay_plan.h"

// Reads one rental record of a rental list: an array of at least seven fields, [id, third name
// part, first, second, "host:port", expiry, status]. A record that can't be used gives the reason
// in words instead.
[[nodiscard]] RentalEntry read_rental_record(const nlohmann::json& record);
