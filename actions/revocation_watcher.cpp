#include "actions/revocation_watcher.h"

#include <algorithm>
#include <vector>

#include "common/guarded.h"

namespace {

// The wait before asking again about a token whose request got no answer. Short, because a
// dropped connection says nothing of the token; doubled on each further no-answer, so that a
// service out of reach for hours is not asked every minute.
constexpr std::chrono::seconds kFirstRetryWait{60};

enum class PassEnd { Waited, NoWait, Stop };
enum class TokenEnd { Detached, Waited, Stop };

// One look at one token: asked until it is answered or the waits between its requests add up to
// the normal wait, then detached (a rejection of a token with relays) or followed by the normal
// wait.
[[nodiscard]] TokenEnd look_at(const std::string& token, ServiceClient& client,
                               const DeviceRegistry& registry, RevocationMarks& marks,
                               const std::function<void(const std::string&)>& start_disconnect,
                               const Sleeper& sleep) {
    RentalResult result = client.Get_Data_thuephone(token);
    std::chrono::seconds waited{0};
    for (std::chrono::seconds retry_wait = kFirstRetryWait; !result.answered; retry_wait *= 2) {
        // The waits end with the normal wait's time spent: a token that never gets an answer
        // holds up the tokens after it no longer than an answered one does.
        const std::chrono::seconds wait = std::min(retry_wait, revocation_watcher_wait - waited);
        if (!sleep(wait)) return TokenEnd::Stop;
        waited += wait;
        if (waited >= revocation_watcher_wait) return TokenEnd::Waited;
        result = client.Get_Data_thuephone(token);
    }
    // A copy taken under the registry's lock: the disconnects start without holding it.
    const std::vector<std::string> addresses = registry.addresses(token);
    if (result.outcome == RentalOutcome::RentalList) marks.clear(addresses);
    if (result.outcome == RentalOutcome::Sai_Token && !addresses.empty()) {
        for (const std::string& address : addresses) {
            // Marked first: the keeper must not attach it again once it is detached.
            marks.mark(address);
            start_disconnect(address);
        }
        return TokenEnd::Detached;
    }
    return sleep(revocation_watcher_wait) ? TokenEnd::Waited : TokenEnd::Stop;
}

// One look at every token of the file. A token that needs no action is followed by the wait; a
// rejected token with relays is detached and followed at once by the next token.
[[nodiscard]] PassEnd run_pass(const TokenSource& read_tokens, ServiceClient& client,
                               const DeviceRegistry& registry, RevocationMarks& marks,
                               const std::function<void(const std::string&)>& start_disconnect,
                               const Sleeper& sleep) {
    const auto tokens = read_tokens();
    if (!tokens) return sleep(revocation_watcher_wait) ? PassEnd::Waited : PassEnd::Stop;
    bool waited = false;
    for (const std::string& token : *tokens) {
        switch (look_at(token, client, registry, marks, start_disconnect, sleep)) {
            case TokenEnd::Stop:
                return PassEnd::Stop;
            case TokenEnd::Waited:
                waited = true;
                break;
            case TokenEnd::Detached:
                break;
        }
    }
    return waited ? PassEnd::Waited : PassEnd::NoWait;
}

}  // namespace

void CheckliveToken(const TokenSource& read_tokens, ServiceClient& client,
                    const DeviceRegistry& registry, RevocationMarks& marks,
                    const std::function<void(const std::string& relay_address)>& start_disconnect,
                    const Sleeper& sleep) {
    for (;;) {
        PassEnd end = PassEnd::NoWait;
        // A failed pass is retried after the wait, like an unreadable token file.
        run_guarded("Revocation watcher pass failed", [&] {
            end = run_pass(read_tokens, client, registry, marks, start_disconnect, sleep);
        });
        if (end == PassEnd::Stop) return;
        // Passes that made no normal wait (every token detached, no tokens, a failure) never
        // follow one another without a pause: each reads the file, asks the service and runs adb.
        if (end == PassEnd::NoWait && !sleep(revocation_watcher_wait)) return;
    }
}
