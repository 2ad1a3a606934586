#include "keeper/wanted_relays.h"

#include <algorithm>
#include <utility>

std::string describe(RelayWant want) {
    switch (want) {
        case RelayWant::Wanted:
            return "it is wanted";
        case RelayWant::Unknown:
            return "no LOAD TOKEN press opened it";
        case RelayWant::TokenGone:
            return "its token is no longer in the token file";
        case RelayWant::LetGo:
            return "a later press of its token opened relays";
        case RelayWant::Refused:
            return "a later press of its token was refused, or rents nothing";
        case RelayWant::Revoked:
            return "the revocation watcher detached it";
        case RelayWant::Duplicate:
            return "its press opened another relay of the same phone first";
        case RelayWant::Moved:
            return "it was opened again on the machine's new address";
    }
    return "unknown";
}

WantedRelays::WantedRelays(const PressRelays& presses, const RevocationMarks& marks,
                           RelayWishes& wishes, TokenSource tokens)
    : m_presses(presses), m_marks(marks), m_wishes(wishes), m_tokens(std::move(tokens)) {}

RelayWant WantedRelays::want(const std::string& relay_address) const {
    // The mark first: it is set before the watcher's own disconnect runs, so a path that finds no
    // mark here and attaches is found out by its second question. A mark also ends a wish: the
    // button took the marks off, so this one is a later revocation.
    if (m_marks.is_marked(relay_address)) {
        m_wishes.drop(relay_address);
        return RelayWant::Revoked;
    }
    const RelayStanding at = m_presses.standing_of(relay_address);
    if (at.standing == PressStanding::Unknown) return RelayWant::Unknown;
    const auto tokens = m_tokens();
    const bool token_gone =
        tokens && std::find(tokens->begin(), tokens->end(), at.token) == tokens->end();
    if (const auto wished = m_wishes.wished_at(relay_address)) {
        if (!token_gone && at.newest_press <= *wished) return RelayWant::Wanted;
        m_wishes.drop(relay_address);
    }
    switch (at.standing) {
        case PressStanding::Unknown:
        case PressStanding::Newest:
            break;
        case PressStanding::Earlier:
            return RelayWant::LetGo;
        case PressStanding::Refused:
            return RelayWant::Refused;
        case PressStanding::Duplicate:
            return RelayWant::Duplicate;
        case PressStanding::Moved:
            return RelayWant::Moved;
    }
    return token_gone ? RelayWant::TokenGone : RelayWant::Wanted;
}

bool WantedRelays::may_carry(const std::string& relay_address) const {
    switch (want(relay_address)) {
        case RelayWant::Wanted:
        case RelayWant::Unknown:
        case RelayWant::LetGo:
        // Its adb connections go on until the keeper lets it go, once the new one is attached.
        case RelayWant::Moved:
            return true;
        case RelayWant::TokenGone:
        case RelayWant::Refused:
        case RelayWant::Revoked:
        case RelayWant::Duplicate:
            break;
    }
    return false;
}
