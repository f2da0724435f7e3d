// Resource update on Windows: BeginUpdateResourceW, UpdateResourceW and
// EndUpdateResourceW, which rewrite the executable's resource section; an
// update that fails is discarded, so the file stays as it was.
#include "platform/resource_update.h"

#include "win32_internal.h"

namespace arq::host {

bool ReplaceResource(const char* executable, uint16_t type, uint16_t id, const void* data,
                     size_t size) {
    win32::WidePath path;
    if (size > 0x7FFFFFFF || !win32::ResolveName(executable, &path)) return false;
    HANDLE update = BeginUpdateResourceW(path.text, FALSE);
    if (update == nullptr) return false;
    bool ok = UpdateResourceW(update, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<void*>(data),
                              static_cast<DWORD>(size)) != 0;
    if (EndUpdateResourceW(update, ok ? FALSE : TRUE) == 0) ok = false;
    return ok;
}

}  // namespace arq::host
