// A stand-in for the archive library's session interface in the launcher's
// flow tests: each call is logged into the recording backend's order and
// answers the result the test scripts, so library failures need no archive.
#ifndef ARQ_TESTS_LAUNCHER_FAKE_SESSION_H
#define ARQ_TESTS_LAUNCHER_FAKE_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

namespace arq::testing {

struct SessionScript {
    int16_t open = 0;
    int16_t job = 0;
    int16_t execute = 0;
    int16_t close = 0;
    // What the pass reports through the progress hook: the entries it
    // extracted and those it passed over.
    std::vector<std::string> extracted = {"SETUP.EXE"};
    std::vector<std::string> passedOver = {};
    // The window is closed (recording::RequestStop) after this many of the
    // extracted entries were reported; -1: never. ArqRequestAbort ends the
    // pass before its next entry with ARQ_ABORTED, as the library does.
    int stopAfter = -1;
};

void ResetSession(const SessionScript& script);

}  // namespace arq::testing

#endif
