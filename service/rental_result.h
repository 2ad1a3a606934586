#pragma once

#include <vector>

#include "relay/relay_plan.h"

// The three outcomes of the rented-phone request.
enum class RentalOutcome {
    RentalList,  // "data" is present and not an empty array; `entries` holds its records, read
    No_re,       // "data" is an empty array: the token rents nothing
    Sai_Token,   // anything else: transport failure, non-JSON body, no object, no "data"
};

struct RentalResult {
    RentalOutcome outcome = RentalOutcome::Sai_Token;
    // For RentalList, each record of "data" in order (none when "data" is not an array).
    std::vector<RentalEntry> entries;
    // False when the request failed in transport, so no whole answer was read (no connection,
    // TLS failure, time or size limit passed; the outcome is then Sai_Token), or when the answer's
    // HTTP status stands for none (is_no_answer_status: 408, 425, 429, 5xx; the outcome is then
    // what the body gives). Callers that only need the outcome may ignore it: a Sai_Token
    // without an answer says nothing of the token.
    bool answered = true;
};
