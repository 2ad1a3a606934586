/*
 * Sends the requests one after another on the caller's thread, so a slow answer for one token
 * delays the start of the tokens after it.
 */
#include "actions/load_tokens.h"

#include "common/diagnostic.h"

void load_tokens(const TokenSource& read_tokens, ServiceClient& client,
                 const std::function<void(RentalResult, const std::string& token)>& start_worker) {
    const auto tokens = read_tokens();
    if (!tokens) {
        diag::write_line("Token file can't be read");
        return;
    }
    for (const std::string& token : *tokens) start_worker(client.Get_Data_thuephone(token), token);
}
