#pragma once

#include <nlohmann/json.hpp>

// The three outcomes of the rented-phone request.
enum class RentalOutcome {
    RentalList,  // `answer` holds the parsed answer; its "data" lists the rental records
    No_re,       // "data" is an empty array: the token rents nothing
    Sai_Token,   // anything else: transport failure, non-JSON body, no object, no "data"
};

struct RentalResult {
    RentalOutcome outcome = RentalOutcome::Sai_Token;
    nlohmann::json answer;  // set only for RentalList
};
