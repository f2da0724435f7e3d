// A stand-in for the archive library's session interface in the launcher's
// flow tests: each call is logged into the recording backend's order and
// answers the result the test scripts, so library failures need no archive.
#ifndef ARQ_TESTS_LAUNCHER_FAKE_SESSION_H
#define ARQ_TESTS_LAUNCHER_FAKE_SESSION_H

#include <cstdint>

namespace arq::testing {

struct SessionScript {
    int16_t open = 0;
    int16_t job = 0;
    int16_t execute = 0;
    int16_t close = 0;
};

void ResetSession(const SessionScript& script);

}  // namespace arq::testing

#endif
