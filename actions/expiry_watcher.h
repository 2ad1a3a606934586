#pragma once

#include "actions/status_lines.h"
#include "common/sleeper.h"
#include "service/service_client.h"
#include "service/token_source.h"

// The expiry watcher: every 1000 s asks the days left on each token and sets the expiry line to
// the last warning of the pass (expired, or two days or fewer left); never clears the line.
// Ends when the tokens can't be read at the start of a pass, or when `sleep` returns false.
void CheckSTT(const TokenSource& tokens, ServiceClient& client, StatusLines& lines,
              const Sleeper& sleep);
