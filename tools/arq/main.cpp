// arq: the command-line archiver. Takes its arguments in UTF-8 (from the wide
// command line on Windows), parses them and hands over to the subcommand; a
// wrong command line ends here with status 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "help.h"
#include "interruption.h"
#include "library_session.h"
#include "messages.h"
#include "platform/console_services.h"
#include "standard_archive.h"

int main(int argc, char** argv) {
    using namespace arqtool;
    arq::console::Utf8Arguments utf8(argc, argv);
    argc = utf8.argc();
    argv = utf8.argv();
    arq::console::ShowUtf8OnConsole();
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
    CatchInterruptions();
    LibrarySession::UseShellPatterns(!options.dosPatterns);
    int status = EXIT_USAGE;
    try {
        switch (options.command) {
            case Command::Add:
            case Command::Create:
                status = RunOnStandardArchive(options, RunAdd);
                break;
            case Command::List:
                status = RunOnStandardArchive(options, RunList);
                break;
            case Command::Test:
                status = RunOnStandardArchive(options, RunTest);
                break;
            case Command::Extract:
                status = RunOnStandardArchive(options, RunExtract);
                break;
            case Command::Delete:
                status = RunOnStandardArchive(options, RunDelete);
                break;
            case Command::None:
                PrintHelp(Command::None);
                break;
        }
    } catch (const std::exception& failure) {
        Error(std::string("stopped: ") + failure.what());
        status = EXIT_FAILED;
    }
    // A listing that did not reach its reader is no success.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The system's own words (a full disk says so itself); none when the
        // error came earlier and its cause is gone.
        std::string cause = errno != 0 ? std::string(": ") + std::strerror(errno) : "";
        std::fprintf(stderr, "arq: cannot write the output%s\n", cause.c_str());
        status = EXIT_FAILED;
    }
    // A command that failed after a stop signal failed because of it (a
    // prompt or a pipe the signal broke off, a library call it stopped).
    if (Interrupted() && status != EXIT_OK) status = InterruptedStatus();
    return status;
}
