#pragma once

#include <functional>
#include <string>

// Starts `work` on a thread of its own and returns at once; `name` says which worker it is in
// the diagnostic output. The window's handlers, the session, its work queue, the system proxy's
// keeper and the queued output start their threads through one of these, so tests can run them
// on threads they join, or not at all. The threads started otherwise are listed in
// docs/architecture.md ("Where threads come from").
using ThreadStarter = std::function<void(const std::string& name, std::function<void()> work)>;

// The real starter: a detached thread whose top frame catches everything and writes one line
// "<name> ended: <reason>". A thread that can't be started is reported the same way.
void start_detached_thread(const std::string& name, std::function<void()> work);
