#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/sleeper.h"
#include "keeper/revocation_marks.h"
#include "relay/device_registry.h"
#include "service/service_client.h"
#include "service/token_source.h"

// The revocation watcher (CheckliveToken): detaches from adb the relays of each token that the
// service refuses, and keeps them detached (revocation marks).

// The revocation watcher's normal wait: after each token that needs no action, after a failed
// pass, and as the pause after a pass that made no other wait. Also the longest wait before
// asking again about a token whose request got no answer.
inline constexpr std::chrono::seconds revocation_watcher_wait{18000};

// The revocation watcher loop: asks the service about each token in turn and, for a token whose
// request is answered with a rejection (`Sai_Token`) and that has relays in `registry`, marks
// each of its relay addresses in `marks` (the attachment keeper leaves them detached) and calls
// `start_disconnect` for it, in order (expected to start the disconnect on a new thread and
// return at once). A token whose phones are listed again has its relays' marks taken off. A request
// that gets no answer (`answered` false) detaches nothing: the same token is asked again after a
// minute, then after twice the last wait each further time, up to the normal wait; once a wait
// reached it, the watcher goes on to the next token as after one needing no action. Runs until
// `sleep` returns false, which only a test's sleeper does. A failed pass writes one line and is
// followed by the wait; the pause between passes throwing ends the watcher, its exception left to
// the thread's top frame.
void CheckliveToken(const TokenSource& read_tokens, ServiceClient& client,
                    const DeviceRegistry& registry, RevocationMarks& marks,
                    const std::function<void(const std::string& relay_address)>& start_disconnect,
                    const Sleeper& sleep);
