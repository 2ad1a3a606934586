/*
 * Decides whether a relay may be attached by asking three sources in turn: the revocation marks,
 * the relay's standing among the presses, and the token file. The first objection is the answer,
 * so the token file is read only for an unmarked relay whose press is the newest. No answer is
 * kept here, so asking again can give a different one.
 */
#include "actions/wanted_relays.h"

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
    }
    return "unknown";
}

WantedRelays::WantedRelays(const PressRelays& presses, const RevocationMarks& marks,
                           TokenSource tokens)
    : m_presses(presses), m_marks(marks), m_tokens(std::move(tokens)) {}

RelayWant WantedRelays::want(const std::string& relay_address) const {
    // The mark first: it is set before the watcher's own disconnect runs, so a path that finds no
    // mark here and attaches is found out by its second question.
    if (m_marks.is_marked(relay_address)) return RelayWant::Revoked;
    const auto [standing, token] = m_presses.standing_of(relay_address);
    switch (standing) {
        case PressStanding::Unknown:
            return RelayWant::Unknown;
        case PressStanding::Earlier:
            return RelayWant::LetGo;
        case PressStanding::Refused:
            return RelayWant::Refused;
        case PressStanding::Newest:
            break;
    }
    const auto tokens = m_tokens();
    // Tests that a list is there, not that it holds anything: a file read with no tokens in it
    // gives TokenGone, an unreadable one falls through to Wanted.
    if (tokens && std::find(tokens->begin(), tokens->end(), token) == tokens->end())
        return RelayWant::TokenGone;
    return RelayWant::Wanted;
}
