// What the files of the win32 window-services backend share: the module the
// program runs as, the note that a stop box was shown, the state of the end of
// the session, and the reader of a locked resource in the shared table of open
// file handles.
#ifndef ARQ_PLATFORM_WINDOWS_WIN32_INTERNAL_H
#define ARQ_PLATFORM_WINDOWS_WIN32_INTERNAL_H

#include <cstdint>

#include "platform/handle_table.h"
#include "platform/program_start.h"
#include "platform/windows_services.h"
#include "win32_internal.h"

namespace arq::win16 {

HINSTANCE ModuleOf(InstanceHandle instance);  // the program's own for a null handle

// The SID of the user the program runs as, kept in the caller's record; null
// when the process token cannot say.
struct UserIdentity {
    alignas(TOKEN_USER) unsigned char raw[512];
};
PSID CurrentUserSid(UserIdentity* identity);

// True once the session ends (WM_ENDSESSION): no box is shown from then on.
bool SessionEnding();
// The flow is past the unpack (it shows a box or ends): the end of the
// session, which waits for that, may go on.
void NoteUnpackOver();

// A read handle over size bytes of locked resource data, then zero bytes up
// to extent, for _lread and _lclose.
FileHandle AdoptResourceReader(const unsigned char* data, uint32_t size, uint32_t extent);

}  // namespace arq::win16

#endif
