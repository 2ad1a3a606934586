#pragma once

#include <functional>
#include <string>

#include "service/rental_result.h"
#include "service/service_client.h"
#include "service/token_source.h"

// LOAD TOKEN's fetch: reads the tokens and, for each in file order, sends the rented-phone request
// on the calling thread, then hands the result and the token to `start_worker` (expected to start
// the token's relay worker on a new thread and return at once). An unreadable token file: one
// diagnostic line, nothing else.
void load_tokens(const TokenSource& read_tokens, ServiceClient& client,
                 const std::function<void(RentalResult, const std::string& token)>& start_worker);
