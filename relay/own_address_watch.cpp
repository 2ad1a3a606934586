/*
 * Each pass of the loop resolves the own address, lists the interfaces and merges both into one
 * shared record under a lock, through a pure function that lets a failed look erase nothing.
 * Readers get a copy of that record, so the addresses and the change count they see belong
 * together. Between looks the loop waits on a gate, until the system reports news, the interval
 * passes or a stop closes it.
 */
#include "relay/own_address_watch.h"

#include <algorithm>
#include <utility>

#include "common/diagnostic.h"
#include "common/guarded.h"
#include "platform/address_changes.h"

KnownAddress after_look(const KnownAddress& known, const AddressLook& look) {
    KnownAddress next = known;
    if (look.own && !look.own->empty()) next.own = *look.own;
    if (!look.machine.empty()) next.machine = look.machine;
    // Lists are compared in order, so the same addresses in another order count as a change too; a
    // new own address and a new list in one look add 1, not 2.
    if (next.own != known.own || next.machine != known.machine) ++next.changes;
    return next;
}

std::optional<std::string> new_home_of(const std::string& relay_host, const KnownAddress& known) {
    if (known.own.empty() || known.machine.empty() || relay_host == known.own) return std::nullopt;
    const bool still_ours =
        std::find(known.machine.begin(), known.machine.end(), relay_host) != known.machine.end();
    if (still_ours) return std::nullopt;
    return known.own;
}

OwnAddressWatch::OwnAddressWatch(Resolve resolve, ListAddresses list,
                                 std::chrono::milliseconds interval)
    : m_resolve(std::move(resolve)), m_list(std::move(list)), m_interval(interval) {}

void OwnAddressWatch::take(const AddressLook& look) {
    std::string before;
    std::string now;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        before = m_known.own;
        m_known = after_look(m_known, look);
        now = m_known.own;
    }
    // The first address found writes no line, as `before` is still empty then.
    if (!before.empty() && now != before)
        diag::write_line("Own IPv4 address changed from " + before + " to " + now);
}

KnownAddress OwnAddressWatch::known() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_known;
}

bool OwnAddressWatch::machine_has(const std::string& host) const {
    const std::vector<std::string> machine = m_list();
    return machine.empty() || std::find(machine.begin(), machine.end(), host) != machine.end();
}

void OwnAddressWatch::run() {
    // Its failure is written as a line; the relays stay where they are.
    static_cast<void>(run_guarded("Own address watch ended", [this] {
        // Woken at once by the system's news; with none (Linux, or a refusal), every interval.
        const auto notice = notify_address_changes([this] {
            m_news = true;
            m_gate.wake();
        });
        for (;;) {
            {
                const StopGate::Pass pass = m_gate.enter();
                if (!pass) return;
                // Cleared before the look, not after: news that comes during the look stays set,
                // so the wait's condition already holds and another look follows.
                m_news = false;
                take(AddressLook{m_resolve(), m_list()});
            }
            const bool open = m_gate.wait_for(m_interval, [this] { return m_news.load(); });
            if (!open) return;
        }
    }));
}

void OwnAddressWatch::stop(std::chrono::milliseconds limit) { m_gate.close(limit); }
