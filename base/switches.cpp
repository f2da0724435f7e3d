// The library-wide name switches (both on in this library).
#include "base/switches.h"

#include "base/state_reset.h"

namespace arq {

bool convertNames = true;
bool upperCaseNames = true;

namespace {

// A test or fuzz target that turns a switch off gets it back on with the rest
// of the library's state.
void ResetSwitches() {
    convertNames = true;
    upperCaseNames = true;
}

const bool registered = RegisterReset(ResetSwitches);

}  // namespace

}  // namespace arq
