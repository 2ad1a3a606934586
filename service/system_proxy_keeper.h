#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/thread_starter.h"
#include "service/system_proxy_decision.h"

// The system's proxy for one address kept ready on a thread of its own, so that a request takes
// the choice at hand and never waits for a lookup (automatic detection can take seconds).

// Looks at the system's settings; `automatic`: with automatic configuration (detection or a
// script), which can take seconds, else the manual settings alone, which take no time.
using SystemProxyLookup = std::function<SystemProxyAnswer(bool automatic)>;

class SystemProxyKeeper {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Times {
        // How often the settings are looked at again.
        std::chrono::milliseconds refresh = std::chrono::minutes(1);
        // How long detection that found nothing is not asked again.
        std::chrono::milliseconds detection_pause = std::chrono::minutes(5);
    };

    // Starts the looks at once on a thread from `start`: first the manual settings (ready at
    // once), then with automatic configuration, then again every `times.refresh`.
    SystemProxyKeeper(SystemProxyLookup lookup, Times times, const ThreadStarter& start,
                      Clock clock = std::chrono::steady_clock::now);
    // Asks the thread to end and waits for that at most about a second (a look under way ends
    // it later, on its own).
    ~SystemProxyKeeper();
    SystemProxyKeeper(const SystemProxyKeeper&) = delete;
    SystemProxyKeeper& operator=(const SystemProxyKeeper&) = delete;

    // The newest answer's proxy (nothing: direct). Before the first answer it waits for it at most
    // `limit`, then answers direct; later it never waits.
    [[nodiscard]] std::optional<std::string> current(std::chrono::milliseconds limit) const;

    // current() for a request, which after a look that failed also asks for the next look at once
    // (without waiting for it).
    [[nodiscard]] std::optional<std::string> for_request(std::chrono::milliseconds limit);

    // The network changed: look again at once, with automatic configuration; what it found or
    // did not find on the network before is forgotten (after_network_change).
    void network_changed();

    // Looks again at once, with automatic configuration, and waits at most `limit` for that
    // look's answer; whether it came.
    [[nodiscard]] bool look_again(std::chrono::milliseconds limit);

    struct State;

  private:
    std::shared_ptr<State> m_state;
};
