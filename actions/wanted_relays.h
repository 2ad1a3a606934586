#pragma once

#include <string>

#include "actions/press_relays.h"
#include "actions/revocation_marks.h"
#include "service/token_source.h"

// Whether a relay may be attached now, and if not, why.
enum class RelayWant {
    Wanted,     // its token is in the file, its press is the token's newest, it carries no mark
    Unknown,    // no LOAD TOKEN press opened it
    TokenGone,  // its token is no longer in the token file
    LetGo,      // a later press of its token opened relays
    Refused,    // a later press of its token was answered with a refusal or "rents nothing"
    Revoked,    // the revocation watcher detached it
};

// The words of a RelayWant for a diagnostic line ("its token is no longer in the token file").
std::string describe(RelayWant want);

// The one answer to whether a relay may be attached now, which every path that attaches a relay
// (LOAD TOKEN's connects, the attachment keeper) asks just before it talks to adb, and again
// after, to undo an attach that the answer changed under. KẾT NỐI MIRELKA alone attaches what the
// user selected without asking. The parts must outlive this object; calls may come from any
// thread (each part guards itself).
class WantedRelays {
  public:
    WantedRelays(const PressRelays& presses, const RevocationMarks& marks, TokenSource tokens);

    // Reads the token file afresh; a file that can't be read changes nothing of the answer.
    RelayWant want(const std::string& relay_address) const;

  private:
    const PressRelays& m_presses;
    const RevocationMarks& m_marks;
    TokenSource m_tokens;
};
