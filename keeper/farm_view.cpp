/*
 * Turns a keeper snapshot and the view shown before it into the next view: per relay its status
 * with a wall-clock start, plus totals and a revision. Each result is meant to come back as
 * `before`, since start times, the pressed flag and the revision carry over from it.
 */
#include "keeper/farm_view.h"

#include <tuple>
#include <utility>

namespace {

bool same_time(const LocalTime& a, const LocalTime& b) {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond) ==
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond);
}

void count(FarmCounts& counts, RelayState state) {
    ++counts.phones;
    switch (state) {
        case RelayState::InAdb:
            ++counts.in_adb;
            break;
        case RelayState::Coming:
            ++counts.coming;
            break;
        case RelayState::NotAnswering:
            ++counts.not_answering;
            break;
        case RelayState::Detached:
            ++counts.detached;
            break;
        case RelayState::OtherState:
            ++counts.other_state;
            break;
        // Counted in phones alone, so the other totals may add up to less: three InAdb and one
        // NoServer give phones 4, in_adb 3.
        case RelayState::LetGo:
        case RelayState::NoServer:
            break;
    }
}

}  // namespace

bool ShownRelay::operator==(const ShownRelay& other) const {
    return status == other.status && same_time(since, other.since);
}

bool FarmCounts::operator==(const FarmCounts& other) const {
    return std::tie(phones, in_adb, coming, not_answering, detached, other_state) ==
           std::tie(other.phones, other.in_adb, other.coming, other.not_answering, other.detached,
                    other.other_state);
}

FarmView farm_view(const FarmSnapshot& snapshot, const FarmView& before) {
    FarmView shown;
    shown.server = snapshot.view.server;
    shown.moved_to = snapshot.view.moved_to;
    bool changed = false;
    for (const auto& [address, status] : snapshot.memory.states) {
        if (status.newest) count(shown.counts, status.state);
        const auto was = before.relays.find(address);
        // The snapshot's clock is right only for a state that began at this look; an older one
        // keeps the time already shown, or its start would move at every look.
        const bool began_now = status.since == snapshot.view.now || was == before.relays.end();
        ShownRelay relay{status, began_now ? snapshot.clock : was->second.since};
        if (was == before.relays.end() || was->second != relay) changed = true;
        shown.relays.emplace(address, std::move(relay));
    }
    // Once true it stays true, even when no relay is left.
    shown.pressed = before.pressed || !shown.relays.empty();
    shown.revision = before.revision;
    // The loop never meets a relay that has gone, so the sizes are compared; one gone and one new
    // leave them equal, but the new one has set `changed`.
    if (changed || shown.relays.size() != before.relays.size() || shown.pressed != before.pressed ||
        shown.server != before.server || !(shown.counts == before.counts))
        ++shown.revision;
    return shown;
}
