// The Linux launcher's command line: its own options, taken wherever they
// stand until "--", and the arguments it passes on to SETUP.EXE; and the
// usage text --help prints. Pure text work, so the flow tests check it.
#include "launcher/posix_setup.h"

namespace arq::launcher {

bool ParseLaunchOptions(const std::vector<std::string>& arguments, LaunchOptions* options,
                        std::string* error) {
    bool modeChosen = false;
    auto choose = [&](LaunchMode mode, const std::string& name) {
        if (modeChosen && options->mode != mode) {
            *error = "choose one of --help, --info, --list, --check and --extract (" + name + ")";
            return false;
        }
        modeChosen = true;
        options->mode = mode;
        return true;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            options->installerArguments.insert(options->installerArguments.end(),
                                               arguments.begin() + static_cast<long>(i) + 1,
                                               arguments.end());
            break;
        }
        bool ok = true;
        if (argument == "--help") {
            ok = choose(LaunchMode::Help, argument);
        } else if (argument == "--info") {
            ok = choose(LaunchMode::Info, argument);
        } else if (argument == "--list") {
            ok = choose(LaunchMode::List, argument);
        } else if (argument == "--check") {
            ok = choose(LaunchMode::Check, argument);
        } else if (argument == "--extract" || argument.rfind("--extract=", 0) == 0) {
            std::string directory;
            if (argument == "--extract") {
                if (i + 1 == arguments.size()) {
                    *error = "--extract needs a directory";
                    return false;
                }
                directory = arguments[++i];
            } else {
                directory = argument.substr(sizeof "--extract=" - 1);
            }
            if (directory.empty()) {
                *error = "--extract needs a directory";
                return false;
            }
            ok = choose(LaunchMode::Extract, "--extract");
            options->extractDirectory = directory;
        } else if (argument == "--quiet") {
            options->quiet = true;
        } else if (argument == "--keep") {
            options->keep = true;
        } else {
            options->installerArguments.push_back(argument);
        }
        if (!ok) return false;
    }
    return true;
}

std::string LaunchUsage(const std::string& program) {
    return "Usage: " + program +
           " [OPTION]... [--] [ARGUMENT]...\n"
           "Unpacks the files this setup carries and starts their installer, SETUP.EXE,\n"
           "with the ARGUMENTs; ends with the installer's exit status.\n"
           "\n"
           "  --help         show this help and end\n"
           "  --info         show the number of files, their sizes and the launcher's version\n"
           "  --list         list the files; nothing is written\n"
           "  --check        decode every file and check its CRC; nothing is written\n"
           "                 (exit status 1 when one is damaged, named on the way)\n"
           "  --extract DIR  unpack into DIR, made if missing, and start nothing\n"
           "  --quiet        show no window text on the terminal\n"
           "  --keep         keep the unpacked files when the installer ends\n"
           "  --             end of the options: every argument after it goes to SETUP.EXE\n"
           "\n"
           "Any other argument goes to SETUP.EXE unchanged. The files are unpacked into\n"
           "$TEMP when it is set (a directory only you can write, which keeps them);\n"
           "otherwise into a new private directory in $TMPDIR or /tmp, removed when the\n"
           "installer ends. A signal that ends the installer ends the launcher with\n"
           "128 + the signal.\n";
}

}  // namespace arq::launcher
