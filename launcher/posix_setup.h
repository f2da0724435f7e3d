// The launcher as Linux users start it: its command-line options (help,
// info, list, check, extract only, quiet, keep, arguments for the installer)
// and the run that unpacks the payload, starts SETUP.EXE with those arguments,
// waits for it and ends with its status. Built on the same flow steps and
// window services as the Windows launcher, whose flow stays as it is.
#ifndef ARQ_LAUNCHER_POSIX_SETUP_H
#define ARQ_LAUNCHER_POSIX_SETUP_H

#include <string>
#include <vector>

namespace arq::launcher {

enum class LaunchMode { Install, Help, Info, List, Check, Extract };

struct LaunchOptions {
    LaunchMode mode = LaunchMode::Install;
    std::string extractDirectory;
    bool quiet = false;
    bool keep = false;
    std::vector<std::string> installerArguments;  // in the order given
};

// Reads the command line (without the program's name). The launcher's own
// options are taken wherever they stand until "--"; every other argument,
// and all after "--", goes to the installer unchanged. False with a message
// in *error for a missing DIR or two modes at once.
bool ParseLaunchOptions(const std::vector<std::string>& arguments, LaunchOptions* options,
                        std::string* error);

// The usage text --help prints; program is the name the launcher was run by.
std::string LaunchUsage(const std::string& program);

// Runs the launcher in the chosen mode and answers its exit status.
int RunLauncher(const LaunchOptions& options, const std::string& program);

}  // namespace arq::launcher

#endif
