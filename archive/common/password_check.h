// The password test of a scrambled entry: the password unscrambles the two
// check bytes of the header, which must give the low two bytes of the entry's
// CRC. It touches nothing but its arguments.
#ifndef ARQ_ARCHIVE_PASSWORD_CHECK_H
#define ARQ_ARCHIVE_PASSWORD_CHECK_H

#include "base/entry_record.h"
#include "codec/common/scrambler.h"

namespace arq {

// True when the entry is not scrambled or the password (null: none) passes
// the check; false when it is scrambled and no password is given, the check
// bytes do not match, or the keys cannot be prepared. When it passes a
// scrambled entry, *dataKeys (if given) receives the keys its data starts
// from; otherwise *dataKeys is left alone.
bool CheckPassword(const EntryRecord* record, const char* password,
                   ScrambleKeys* dataKeys = nullptr);

}  // namespace arq

#endif
