#pragma once

#include <string>

#include "keeper/press_relays.h"
#include "keeper/relay_wishes.h"
#include "keeper/revocation_marks.h"
#include "service/token_source.h"

// The one answer to whether a relay may be attached now (WantedRelays): LOAD TOKEN's connects and
// the keeper ask it just before and after they attach a relay, and the relays of each
// connection adb makes.

// Whether a relay may be attached now, and if not, why.
enum class RelayWant {
    Wanted,     // its token is in the file, its press is the token's newest, it carries no mark
    Unknown,    // no LOAD TOKEN press opened it
    TokenGone,  // its token is no longer in the token file
    LetGo,      // a later press of its token opened relays
    Refused,    // a later press of its token was answered with a refusal or "rents nothing"
    Revoked,    // the revocation watcher detached it
    Duplicate,  // its press opened another relay of the same phone first
    Moved,      // it was opened again on the machine's new address
};

// The words of a RelayWant for a diagnostic line ("its token is no longer in the token file").
[[nodiscard]] std::string describe(RelayWant want);

// The one answer to whether a relay may be attached now, which every path that attaches a relay
// (LOAD TOKEN's connects, the attachment keeper) asks just before it talks to adb, and again
// after, to undo an attach that the answer changed under. KẾT NỐI MIRELKA attaches what the user
// selected without asking, and its wish (RelayWishes) makes those relays wanted until a later
// press of their token, a later revocation or their token's leaving the file; each of these ends
// the wish for good. The parts must outlive this object; calls may come from any thread (each
// part guards itself).
class WantedRelays {
  public:
    WantedRelays(const PressRelays& presses, const RevocationMarks& marks, RelayWishes& wishes,
                 TokenSource tokens);

    // Reads the token file afresh; a file that can't be read changes nothing of the answer.
    [[nodiscard]] RelayWant want(const std::string& relay_address) const;

    // Whether the relay may carry adb's connections now, as its relay worker asks of each one:
    // it is wanted, or it is an earlier press's relay (which keeps its phone attached until the
    // keeper lets it go, closing its door, once the newer relay is attached). A relay no press
    // opened is not this answer's to turn away.
    [[nodiscard]] bool may_carry(const std::string& relay_address) const;

  private:
    const PressRelays& m_presses;
    const RevocationMarks& m_marks;
    RelayWishes& m_wishes;
    TokenSource m_tokens;
};
