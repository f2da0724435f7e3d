// arq: the command-line archiver. Parses the command line and hands over to
// the subcommand; a wrong command line ends here with status 2.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "help.h"
#include "messages.h"

int main(int argc, char** argv) {
    using namespace arqtool;
    Options options;
    std::string error;
    if (!ParseCommandLine(argc, argv, options, error)) {
        Error(error);
        std::fprintf(
            stderr, "Try 'arq --help'%s.\n",
            options.command == Command::None
                ? ""
                : (std::string(" or 'arq ") + CommandName(options.command) + " --help'").c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        PrintHelp(options.command);
        return EXIT_OK;
    }
    if (options.version) {
        PrintVersion();
        return EXIT_OK;
    }
    switch (options.command) {
        case Command::Add:
        case Command::Create:
            return RunAdd(options);
        case Command::List:
            return RunList(options);
        case Command::Test:
            return RunTest(options);
        case Command::Extract:
            return RunExtract(options);
        case Command::Delete:
            return RunDelete(options);
        case Command::None:
            break;
    }
    PrintHelp(Command::None);
    return EXIT_USAGE;
}
