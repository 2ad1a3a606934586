#include "keeper/keeper_times.h"

#include <algorithm>

KeeperTimes keeper_times_divided_by(int divisor) {
    divisor = std::max(divisor, 1);
    KeeperTimes times;
    for (KeeperClock::duration* wait :
         {&times.new_relay_grace, &times.load_claim_limit, &times.offline_limit,
          &times.first_backoff, &times.longest_backoff, &times.first_server_backoff,
          &times.longest_server_backoff})
        *wait /= divisor;
    for (std::chrono::milliseconds* wait :
         {&times.look_interval, &times.decision_spacing, &times.connect_handoff})
        *wait /= divisor;
    return times;
}

std::string keeper_time_text(KeeperClock::duration wait) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}
