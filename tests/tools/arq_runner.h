// Runs the built arq program as a user would: arguments, environment, the
// current directory, optionally a terminal or a file-size limit, and gives
// back its exit status and what it printed.
#ifndef ARQ_TESTS_TOOLS_ARQ_RUNNER_H
#define ARQ_TESTS_TOOLS_ARQ_RUNNER_H

#include <string>
#include <vector>

namespace arq::testing {

struct ArqRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // standard output (on a terminal: everything shown)
    std::string err;  // standard error
};

struct RunSettings {
    std::vector<std::string> environment;  // extra NAME=VALUE pairs
    long fileSizeLimit = 0;                // bytes; 0 for none (a stand-in for a full disk)
    bool terminal = false;                 // run on a pseudo-terminal
    std::vector<std::string> answers;      // typed on the terminal, one per "Password" prompt
};

ArqRun RunArq(const std::vector<std::string>& args, const RunSettings& settings = {});

}  // namespace arq::testing

#endif
