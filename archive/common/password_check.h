// The password test of a scrambled entry: the session's password unscrambles
// the two check bytes of the header, which must give the low two bytes of the
// entry's CRC.
#ifndef ARQ_ARCHIVE_PASSWORD_CHECK_H
#define ARQ_ARCHIVE_PASSWORD_CHECK_H

#include "base/entry_record.h"

namespace arq {

// True when the entry is not scrambled or the session's password passes the
// check; false when it is scrambled and no password is set, the check bytes
// do not match, or the keys cannot be prepared. Leaves the codec's scramble
// keys advanced: they must be prepared afresh before the data.
bool CheckPassword(const EntryRecord* record);

}  // namespace arq

#endif
