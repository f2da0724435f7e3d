// The record OpenFile fills in, the same on every host: its size, a fixed
// disk, the DOS error code and the name as given. Built into each backend of
// the window services.
#include <cstring>

#include "platform/windows_services.h"

namespace arq::win16 {

void FillOfStruct(OfStruct* record, const char* path, uint16_t error) {
    if (record == nullptr) return;
    std::memset(record, 0, sizeof *record);
    record->cBytes = static_cast<uint8_t>(sizeof *record);
    record->fFixedDisk = 1;
    record->nErrCode = error;
    // The record's name field holds 127 characters; a longer path is not
    // recorded rather than recorded cut.
    if (path != nullptr && std::strlen(path) < sizeof record->szPathName)
        std::memcpy(record->szPathName, path, std::strlen(path) + 1);
}

}  // namespace arq::win16
