// This library's hooks: archives start at offset 0 of their file, and the
// per-file probe answers that it takes no decision.
#include "archive/common/hooks.h"

namespace arq {

int32_t GetArchiveStart(int16_t) {
    return 0;
}

int16_t ProbeFile(const char*) {
    return ARQ_NOT_HANDLED;
}

}  // namespace arq
