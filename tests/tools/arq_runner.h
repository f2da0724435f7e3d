// Runs the built arq program as a user would: arguments, environment, the
// current directory, optionally a terminal or a file-size limit, and gives
// back its exit status and what it printed; and what it wrote: the files an
// extraction left, the names a listing shows.
#ifndef ARQ_TESTS_TOOLS_ARQ_RUNNER_H
#define ARQ_TESTS_TOOLS_ARQ_RUNNER_H

#include <filesystem>
#include <map>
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
    std::string outputFile;  // standard output goes to this file (/dev/full: a full disk)
};

ArqRun RunArq(const std::vector<std::string>& args, const RunSettings& settings = {});
// The same, with input written to its standard input through a pipe (no terminal).
ArqRun RunArqWithInput(const std::vector<std::string>& args, const RunSettings& settings,
                       const std::string& input);

// Holds started programs back until Open, so that several start at once.
class StartGate {
  public:
    StartGate();
    ~StartGate();
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
    void Open();  // every program waiting at the gate goes on

  private:
    friend struct ArqProcess;
    int read_ = -1;
    int write_ = -1;
};

// An arq started in the background, with its output going to pipes.
struct ArqProcess {
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
    // Starts arq with args (no terminal, no settings); with a gate, it waits
    // there before it runs. Standard input is inputFd, or /dev/null.
    static ArqProcess Start(const std::vector<std::string>& args, StartGate* gate = nullptr,
                            int inputFd = -1);
    // Waits for it to end and collects what it printed (a few lines: the
    // pipes are read one after the other).
    ArqRun Finish();
};

// Every file below out with its bytes, by path relative to out ('/'); none
// when out does not exist.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& out);
// The names of arq list's text listing, between its two rules.
std::vector<std::string> ListedNames(const std::string& listing);

}  // namespace arq::testing

#endif
