// CheckPassword: prepares the codec's keys from the session's password and
// unscrambles the two check bytes. A wrong or missing password is no error,
// the entry is simply not for this caller.
#include "archive/common/password_check.h"

#include "archive/common/entry_header.h"
#include "archive/session/session.h"
#include "codec/common/codec_state.h"
#include "codec/common/scrambler.h"

namespace arq {

bool CheckPassword(const EntryRecord* record) {
    if ((record->flags & FLAG_SCRAMBLED) == 0) return true;
    const char* password = Session().password;
    if (password == nullptr) return false;

    uint8_t plain[4];
    PutLittleEndian(4, record->entryCrc, plain);
    ScrambleKeys& keys = Codec().scrambleKeys;
    if (InitScrambleKeys(&keys, password) != ARQ_OK) return false;
    uint8_t first = UnscrambleByte(&keys, record->passwordCheck[1]);
    uint8_t second = UnscrambleByte(&keys, record->passwordCheck[2]);
    return first == plain[0] && second == plain[1];
}

}  // namespace arq
