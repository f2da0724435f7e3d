// Every file that owns process-wide state registers a reset here, so tests and
// fuzz targets can return the whole library to its program-start state.
#ifndef ARQ_BASE_STATE_RESET_H
#define ARQ_BASE_STATE_RESET_H

#include "base/internal.h"

namespace arq {

using ResetFunction = void (*)();

// Registration from a static initialiser in the owning file:
//   static const bool registered = RegisterReset(ResetMyState);
bool RegisterReset(ResetFunction reset);
// Runs every registered reset. Each reset releases only what its own file
// owns (the file table closes its streams itself), so their order does not matter.
void ResetAllState();

}  // namespace arq

#endif
