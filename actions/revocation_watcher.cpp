#include "actions/revocation_watcher.h"

#include <vector>

#include "common/guarded.h"

namespace {

enum class PassEnd { Waited, NoWait, Stop };

// One look at every token of the file. A token that needs no action is followed by the wait; a
// failing token with relays is detached and followed at once by the next token.
PassEnd run_pass(const TokenSource& read_tokens, ServiceClient& client,
                 const DeviceRegistry& registry,
                 const std::function<void(const std::string&)>& start_disconnect,
                 const Sleeper& sleep) {
    const auto tokens = read_tokens();
    if (!tokens) return sleep(revocation_watcher_wait) ? PassEnd::Waited : PassEnd::Stop;
    bool waited = false;
    for (const std::string& token : *tokens) {
        const RentalResult result = client.Get_Data_thuephone(token);
        if (result.outcome == RentalOutcome::Sai_Token) {
            // A copy taken under the registry's lock: the disconnects start without holding it.
            const std::vector<std::string> addresses = registry.addresses(token);
            if (!addresses.empty()) {
                for (const std::string& address : addresses) start_disconnect(address);
                continue;
            }
        }
        waited = true;
        if (!sleep(revocation_watcher_wait)) return PassEnd::Stop;
    }
    return waited ? PassEnd::Waited : PassEnd::NoWait;
}

}  // namespace

void CheckliveToken(const TokenSource& read_tokens, ServiceClient& client,
                    const DeviceRegistry& registry,
                    const std::function<void(const std::string& relay_address)>& start_disconnect,
                    const Sleeper& sleep) {
    for (;;) {
        PassEnd end = PassEnd::NoWait;
        // A failed pass is retried after the wait, like an unreadable token file.
        run_guarded("Revocation watcher pass failed", [&] {
            end = run_pass(read_tokens, client, registry, start_disconnect, sleep);
        });
        if (end == PassEnd::Stop) return;
        // Passes that made no wait (every token detached, no tokens, a failure) never follow one
        // another without a pause: each reads the file, asks the service and runs adb.
        if (end == PassEnd::NoWait && !sleep(revocation_watcher_wait)) return;
    }
}
