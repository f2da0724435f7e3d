// The Linux launcher's program entry: the mark arq-sfx looks for, the
// command line read into the launcher's options, and the run they choose.
// Usage errors end with status 2 before anything is written.
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/posix_setup.h"
#include "platform/launcher_mark.h"
#include "platform/windows_services.h"

namespace {
// The mark lives in the program's read-only data, which linking and stripping keep.
[[gnu::used]] const char LAUNCHER_MARK[] = LAUNCHER_MARK_HEAD LAUNCHER_MARK_TAIL;
}  // namespace

int main(int argc, char** argv) {
    // Read once, so that a link that drops unused sections keeps it too.
    static_cast<void>(*static_cast<const volatile char*>(LAUNCHER_MARK));
    std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "setup";
    // Before anything changes directory: where the system cannot name the
    // launcher's own file, the name it was started by finds it.
    arq::win16::NoteProgramName(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    arq::launcher::LaunchOptions options;
    std::string error;
    if (!arq::launcher::ParseLaunchOptions(arguments, &options, &error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error.c_str(),
                     program.c_str());
        return 2;
    }
    return arq::launcher::RunLauncher(options, program);
}
