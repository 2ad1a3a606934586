#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "relay/phone_address.h"

// One relay to open, as a rental record describes it.
struct RelayPlan {
    std::string device_name;  // fields 2, 3 and 1 joined by "-"
    PhoneAddress phone;       // field 4, "host:port"
    std::string expiry;       // field 5 as shown in the table
    std::string status;       // field 6 as shown in the table
};

// Reads one rental record (an array of at least seven fields). When the record can't be used,
// returns the reason in words instead.
std::variant<RelayPlan, std::string> read_rental_record(const nlohmann::json& record);
