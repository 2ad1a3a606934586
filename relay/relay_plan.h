#pragma once

#include <string>
#include <variant>

#include "relay/phone_address.h"

// One relay to open, as a rental record describes it.
struct RelayPlan {
    std::string device_name;  // the table's device name
    PhoneAddress phone;
    std::string phone_text;  // the phone's address as the relay's line shows it: "host:port"
    std::string expiry;      // as shown in the table
    std::string status;      // as shown in the table
};

// A rental record that gives no relay, and why, in words.
struct SkippedRecord {
    std::string reason;
};

// One record of a rental list, read: the relay it asks for, or why it is skipped.
using RentalEntry = std::variant<RelayPlan, SkippedRecord>;
