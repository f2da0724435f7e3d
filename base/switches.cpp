// The library-wide name switches (both on in this library).
#include "base/switches.h"

namespace arq {

bool convertNames = true;
bool upperCaseNames = true;

}  // namespace arq
