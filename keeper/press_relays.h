#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adb/adb_device.h"
#include "keeper/keeper_decision.h"
#include "service/rental_result.h"

// Each token's LOAD TOKEN presses, their phones (the first relay of each phone in a press) and
// LOAD TOKEN's connects under way (PressRelays).

// Where a relay stands among its token's LOAD TOKEN presses.
enum class PressStanding {
    Unknown,  // no press opened it
    Newest,   // its press is the token's newest answered one
    Earlier,  // a later press of its token opened relays: it is let go
    Refused,  // a later press of its token was answered with a refusal or "rents nothing"
    // its press is the token's newest, but that press opened another relay of the same phone
    // first (a token written twice in the file, a rental list naming a phone twice): let go
    Duplicate,
    // it was opened again on the machine's new address (PressRelays::move): let go
    Moved,
};

// Where a relay stands, with its token (empty when Unknown) and the number of its token's newest
// press (0 when Unknown).
struct RelayStanding {
    PressStanding standing = PressStanding::Unknown;
    std::string token;
    std::uint64_t newest_press = 0;
};

// Which relays the attachment keeper looks after and which it lets go. A token's newest press is
// its newest that opened any relay or whose request the service answered with a refusal or with
// "rents nothing"; a press whose request got no answer, or that opened nothing from a rental
// list, changes nothing. The newest press's relays are wanted; those of earlier presses are let
// go, and the keeper detaches them once their phone is attached through the newest press's relay
// (or the newest press no longer lists the phone), so that each phone is once in adb. Within the
// newest press, only the first relay opened for a phone is wanted; another one of the same phone
// is let go the same way. It also knows which relays LOAD TOKEN is still connecting. One lock
// guards every access.
class PressRelays {
  public:
    // A new press: its number, higher than that of every earlier press.
    [[nodiscard]] std::uint64_t begin_press();

    // Press `press` lists these phones (their addresses as text) for `token`; called before its
    // relays open.
    void plan(std::uint64_t press, const std::string& token,
              const std::vector<std::string>& phones);

    // Press `press`'s rented-phone result for `token`, before its relays open: a rental list
    // plans its phones; a refusal (Sai_Token) or "rents nothing" (No_re) that the service
    // answered makes the press the token's newest, with no phone; a result without an answer
    // changes nothing.
    void record_result(std::uint64_t press, const std::string& token, const RentalResult& result);

    // `relay_address`, leading to `phone`, was opened for `token` by press `press`, and LOAD
    // TOKEN's connect of it begins.
    void add(std::uint64_t press, const std::string& token, const std::string& phone,
             const std::string& relay_address);

    // The machine no longer has `old_relay`'s address: `new_relay`, opened on its new address,
    // takes the old one's place in its press, for its token and phone (the phone's relay in that
    // press from now on), and its connect begins; the old one is let go like a second relay of
    // its phone. Nothing when no press opened `old_relay`.
    void move(const std::string& old_relay, const std::string& new_relay);

    // The address relays were last opened again on, since the latest press; empty when none.
    [[nodiscard]] std::string moved_to() const;

    // LOAD TOKEN's connect of `relay_address` ended at `when`.
    void connect_ended(const std::string& relay_address, KeeperClock::time_point when);

    // The number of the latest press begun so far (0 before the first).
    [[nodiscard]] std::uint64_t latest_press() const;

    // Where `relay_address` stands.
    [[nodiscard]] RelayStanding standing_of(const std::string& relay_address) const;

    // Every token's relays of its newest press, in opening order, the first of each phone only.
    [[nodiscard]] std::vector<KeeperRelay> newest() const;

    // The relays among `addresses` that a press opened, as the keeper looks after them (the
    // relays KẾT NỐI MIRELKA asked for, whatever their press).
    [[nodiscard]] std::vector<KeeperRelay> relays_among(
        const std::set<std::string>& addresses) const;

    // Of the relays let go (those of earlier presses, and the newest press's second relays of a
    // phone), those among `listed` (adb's list).
    [[nodiscard]] std::vector<EarlierRelay> earlier_among(
        const std::vector<AdbDevice>& listed) const;

  private:
    struct Press {
        std::set<std::string> phones;
        std::vector<std::pair<std::string, std::string>> relays;  // (relay address, phone)
        std::map<std::string, std::string> relay_of_phone;        // phone -> its first relay
        bool refused = false;  // answered with a refusal or "rents nothing"
    };
    struct Opened {
        std::string token;
        std::uint64_t press = 0;
        std::string phone;
        bool loading = true;
        std::optional<KeeperClock::time_point> loaded_at;
        std::optional<std::string> moved_to;  // the relay that took its place
    };

    // The token's newest press (as the class comment says); nullptr when it has none.
    [[nodiscard]] const Press* newest_press_of(const std::string& token,
                                               std::uint64_t* number) const;
    [[nodiscard]] KeeperRelay keeper_relay(const std::string& address, const Opened& opened) const;

    mutable std::mutex m_mutex;
    std::uint64_t m_presses = 0;
    std::map<std::string, std::map<std::uint64_t, Press>> m_tokens;  // token -> press -> press
    std::map<std::string, Opened> m_opened;                          // relay address -> relay
    std::string m_moved_to;  // the latest move's address since the latest press
};
