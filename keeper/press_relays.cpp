#include "keeper/press_relays.h"

#include <variant>

std::uint64_t PressRelays::begin_press() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_moved_to.clear();
    return ++m_presses;
}

void PressRelays::plan(std::uint64_t press, const std::string& token,
                       const std::vector<std::string>& phones) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tokens[token][press].phones.insert(phones.begin(), phones.end());
}

void PressRelays::record_result(std::uint64_t press, const std::string& token,
                                const RentalResult& result) {
    std::vector<std::string> phones;
    for (const RentalEntry& entry : result.entries) {
        if (const auto* plan = std::get_if<RelayPlan>(&entry)) phones.push_back(plan->phone_text);
    }
    plan(press, token, phones);
    // A request without an answer (a transport failure, 408, 425, 429, 5xx) says nothing of the
    // token.
    if (!result.answered || result.outcome == RentalOutcome::RentalList) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tokens[token][press].refused = true;
}

void PressRelays::add(std::uint64_t press, const std::string& token, const std::string& phone,
                      const std::string& relay_address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Press& opened_by = m_tokens[token][press];
    opened_by.phones.insert(phone);
    opened_by.relays.emplace_back(relay_address, phone);
    opened_by.relay_of_phone.emplace(phone, relay_address);  // the first stays
    m_opened[relay_address] = Opened{token, press, phone, true, std::nullopt, std::nullopt};
}

void PressRelays::move(const std::string& old_relay, const std::string& new_relay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_opened.find(old_relay);
    if (found == m_opened.end()) return;
    Opened& old = found->second;
    old.moved_to = new_relay;
    Press& press = m_tokens[old.token][old.press];
    press.relays.emplace_back(new_relay, old.phone);
    press.relay_of_phone[old.phone] = new_relay;
    m_opened[new_relay] = Opened{old.token, old.press, old.phone, true, std::nullopt, std::nullopt};
    m_moved_to = new_relay.substr(0, new_relay.rfind(':'));
}

std::string PressRelays::moved_to() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_moved_to;
}

void PressRelays::connect_ended(const std::string& relay_address, KeeperClock::time_point when) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_opened.find(relay_address);
    if (found == m_opened.end()) return;
    found->second.loading = false;
    found->second.loaded_at = when;
}

const PressRelays::Press* PressRelays::newest_press_of(const std::string& token,
                                                       std::uint64_t* number) const {
    const auto presses = m_tokens.find(token);
    if (presses == m_tokens.end()) return nullptr;
    for (auto press = presses->second.rbegin(); press != presses->second.rend(); ++press) {
        // Its request got no answer, or it opened nothing from a list.
        if (press->second.relays.empty() && !press->second.refused) continue;
        *number = press->first;
        return &press->second;
    }
    return nullptr;
}

std::uint64_t PressRelays::latest_press() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_presses;
}

RelayStanding PressRelays::standing_of(const std::string& relay_address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_opened.find(relay_address);
    if (found == m_opened.end()) return {};
    const Opened& opened = found->second;
    std::uint64_t number = 0;
    const Press* newest = newest_press_of(opened.token, &number);
    if (opened.moved_to) return {PressStanding::Moved, opened.token, number};
    // A relay's own press opened it, so its token has a newest press.
    if (newest == nullptr) return {PressStanding::Newest, opened.token, opened.press};
    if (opened.press >= number) {
        const bool first = newest->relay_of_phone.at(opened.phone) == relay_address;
        return {first ? PressStanding::Newest : PressStanding::Duplicate, opened.token, number};
    }
    return {newest->relays.empty() ? PressStanding::Refused : PressStanding::Earlier, opened.token,
            number};
}

KeeperRelay PressRelays::keeper_relay(const std::string& address, const Opened& opened) const {
    return {address, opened.token, opened.phone, opened.loading, opened.loaded_at};
}

std::vector<KeeperRelay> PressRelays::newest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<KeeperRelay> relays;
    for (const auto& token : m_tokens) {
        std::uint64_t number = 0;
        const Press* press = newest_press_of(token.first, &number);
        if (press == nullptr) continue;
        for (const auto& [address, phone] : press->relays) {
            if (press->relay_of_phone.at(phone) != address) continue;  // a second relay of it
            relays.push_back(keeper_relay(address, m_opened.at(address)));
        }
    }
    return relays;
}

std::vector<KeeperRelay> PressRelays::relays_among(const std::set<std::string>& addresses) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<KeeperRelay> relays;
    for (const std::string& address : addresses) {
        const auto found = m_opened.find(address);
        if (found != m_opened.end()) relays.push_back(keeper_relay(address, found->second));
    }
    return relays;
}

std::vector<EarlierRelay> PressRelays::earlier_among(const std::vector<AdbDevice>& listed) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<EarlierRelay> earlier;
    for (const AdbDevice& device : listed) {
        const auto found = m_opened.find(device.serial);
        if (found == m_opened.end()) continue;
        const Opened& opened = found->second;
        std::uint64_t number = 0;
        const Press* newest = newest_press_of(opened.token, &number);
        if (newest == nullptr) continue;
        if (opened.press >= number) {
            // The newest press's own relay: let go only when it is a second one of its phone.
            const std::string& first = newest->relay_of_phone.at(opened.phone);
            if (first != device.serial) {
                earlier.push_back({device.serial, opened.token, first, true, false, true,
                                   opened.moved_to.has_value()});
            }
            continue;
        }
        EarlierRelay relay{device.serial, opened.token, std::nullopt,
                           newest->phones.count(opened.phone) != 0, newest->relays.empty()};
        const auto newer = newest->relay_of_phone.find(opened.phone);
        if (newer != newest->relay_of_phone.end()) relay.newest_of_phone = newer->second;
        // A relay of an earlier press that KẾT NỐI MIRELKA asked for, then moved: its own newer
        // relay looks after the phone.
        if (opened.moved_to) {
            relay.newest_of_phone = opened.moved_to;
            relay.phone_still_rented = true;
            relay.moved = true;
        }
        earlier.push_back(std::move(relay));
    }
    return earlier;
}
