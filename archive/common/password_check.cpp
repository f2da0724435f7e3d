// CheckPassword: unscrambles the two check bytes of a scrambled entry with
// keys made from the password. A wrong or missing password is no error, the
// entry is simply not for this caller.
#include "archive/common/password_check.h"

#include "archive/common/entry_header.h"

namespace arq {

bool CheckPassword(const EntryRecord* record, const char* password, ScrambleKeys* dataKeys) {
    if ((record->flags & FLAG_SCRAMBLED) == 0) return true;
    if (password == nullptr) return false;

    uint8_t plain[4];
    PutLittleEndian(4, record->entryCrc, plain);
    ScrambleKeys fresh;
    if (InitScrambleKeys(&fresh, password) != ARQ_OK) return false;
    // The check bytes advance their own copy: the data starts from fresh keys.
    ScrambleKeys probe = fresh;
    uint8_t first = UnscrambleByte(&probe, record->passwordCheck[1]);
    uint8_t second = UnscrambleByte(&probe, record->passwordCheck[2]);
    if (first != plain[0] || second != plain[1]) return false;
    if (dataKeys != nullptr) *dataKeys = fresh;
    return true;
}

}  // namespace arq
