/*
 * Counts live connections with an atomic that each slot lowers on release.
 */
#include "relay/connection_count.h"

std::optional<ConnectionCount::Slot> ConnectionCount::try_take(int limit) {
    int alive = m_alive->load();
    do {
        if (alive >= limit) return std::nullopt;
    } while (!m_alive->compare_exchange_weak(alive, alive + 1));
    // The deleter runs even for a null pointer, and its copy of m_alive keeps the counter valid
    // after this object is gone.
    return Slot(nullptr, [count = m_alive](void*) { --*count; });
}
