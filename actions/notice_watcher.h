#pragma once

#include "actions/status_lines.h"
#include "common/sleeper.h"
#include "service/service_client.h"

// The notice watcher: shows the service's notice in the notice line, asking again 600 s after a
// success and 100 s after a failure (which clears the line). Runs until `sleep` returns false.
void CheckTBNB(ServiceClient& client, StatusLines& lines, const Sleeper& sleep);
