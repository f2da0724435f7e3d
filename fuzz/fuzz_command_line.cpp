// Fuzz target for arq's command-line parser: the input is the argument list,
// arguments separated by NUL bytes (after the program's own name). The
// parser reports a bad command line with false and a message, never by
// ending the process or throwing, and it leaves the arguments alone. What it
// accepts must hang together: every option set belongs to the command that
// takes it, the exclusions and required operands hold, a password source
// that takes a value has one and the prompt takes none. And the command line
// written back from what was parsed, in one canonical spelling (long options,
// values as separate arguments, operands after "--"), parses to the same.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/arq/command_line.h"

namespace {

using arq::fuzzing::Require;
using arqtool::Command;
using arqtool::Options;
using arqtool::PasswordSource;

constexpr size_t MAX_ARGUMENTS = 64;

struct Parsed {
    bool ok;
    Options options;
    std::string error;
};

Parsed Parse(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Parsed parsed;
    parsed.ok = arqtool::ParseCommandLine(static_cast<int>(copies.size()), argv.data(),
                                          parsed.options, parsed.error);
    Require(copies == arguments, "the parser changed its arguments");
    return parsed;
}

bool Same(const Options& a, const Options& b) {
    return a.command == b.command && a.archive == b.archive && a.operands == b.operands &&
           a.quiet == b.quiet && a.verbose == b.verbose && a.help == b.help &&
           a.version == b.version && a.json == b.json && a.flat == b.flat &&
           a.keepPaths == b.keepPaths && a.force == b.force && a.destination == b.destination &&
           a.baseDirectory == b.baseDirectory && a.tempDirectory == b.tempDirectory &&
           a.passwordSource == b.passwordSource && a.passwordArgument == b.passwordArgument &&
           a.level == b.level && a.filesFrom == b.filesFrom && a.nullSeparated == b.nullSeparated;
}

bool OneOf(Command command, std::initializer_list<Command> commands) {
    for (Command c : commands)
        if (c == command) return true;
    return false;
}

// What was parsed, spelled one way.
std::vector<std::string> Canonical(const Options& o) {
    std::vector<std::string> args = {"arq"};
    if (o.quiet) args.push_back("--quiet");
    if (o.verbose) args.push_back("--verbose");
    if (o.version) args.push_back("--version");
    // Before the command word a level is taken whatever the command.
    if (o.level != 0) args.push_back("-" + std::to_string(o.level));
    if (o.command == Command::None) {
        if (o.help) args.push_back("--help");
        return args;
    }
    args.push_back(arqtool::CommandName(o.command));
    if (o.help) args.push_back("--help");
    if (o.json) args.push_back("--json");
    if (o.flat) args.push_back("--flat");
    if (o.keepPaths) args.push_back("--keep-paths");
    if (o.force) args.push_back("--force");
    auto valued = [&](const char* name, const std::string& value) {
        if (value.empty()) return;
        args.push_back(name);
        args.push_back(value);
    };
    valued("--dir", o.destination);
    valued("--directory", o.baseDirectory);
    valued("--temp-dir", o.tempDirectory);
    valued("--files-from", o.filesFrom);
    if (o.nullSeparated) args.push_back("--null");
    if (o.passwordSource == PasswordSource::Prompt) args.push_back("--password");
    if (o.passwordSource == PasswordSource::File) valued("--password-file", o.passwordArgument);
    if (o.passwordSource == PasswordSource::Environment)
        valued("--password-env", o.passwordArgument);
    if (!o.help) {
        args.push_back("--");
        args.push_back(o.archive);
        args.insert(args.end(), o.operands.begin(), o.operands.end());
    }
    return args;
}

void CheckAccepted(const Options& o) {
    const Command c = o.command;
    const bool any = c != Command::None;
    Require(any || o.help || o.version, "no command, and neither help nor version asked for");
    Require(!o.json || c == Command::List, "--json outside list");
    Require(!o.force || c == Command::Create, "--force outside create");
    // With --help nothing else is weighed: the help is all that is done.
    Require(o.level == 0 || o.help || !any || OneOf(c, {Command::Add, Command::Create}),
            "a level outside add");
    Require(o.level >= 0 && o.level <= 9, "a level outside 1 to 9");
    Require(o.destination.empty() || c == Command::Extract, "a destination outside extract");
    Require(!o.flat || OneOf(c, {Command::Add, Command::Create, Command::Extract}),
            "--flat where it does not apply");
    Require(!o.keepPaths || OneOf(c, {Command::Add, Command::Create}), "--keep-paths outside add");
    Require(o.baseDirectory.empty() || OneOf(c, {Command::Add, Command::Create}),
            "-C outside add and create");
    Require(o.tempDirectory.empty() ||
                OneOf(c, {Command::Add, Command::Create, Command::Delete, Command::Test}),
            "-t where it does not apply");
    Require(o.passwordSource == PasswordSource::None ||
                OneOf(c, {Command::Add, Command::Create, Command::Test, Command::Extract}),
            "a password where it does not apply");
    const bool takesValue =
        o.passwordSource == PasswordSource::File || o.passwordSource == PasswordSource::Environment;
    Require(takesValue != o.passwordArgument.empty(),
            "a password source and its value do not go together");
    if (o.help || !any) {
        Require(o.archive.empty() && o.operands.empty(), "operands kept beside --help");
        return;
    }
    Require(!(o.quiet && o.verbose), "-q and -v together");
    Require(!(o.keepPaths && o.flat), "--keep-paths and --flat together");
    if (OneOf(c, {Command::Add, Command::Create, Command::Delete}))
        Require(!o.operands.empty() || (c != Command::Delete && !o.filesFrom.empty()),
                "nothing named to add or delete");
    Require(o.filesFrom.empty() || OneOf(c, {Command::Add, Command::Create}),
            "--files-from outside add");
    Require(!o.nullSeparated || !o.filesFrom.empty(), "--null without --files-from");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments = {"arq"};
    const std::string input = arq::fuzzing::Bytes(data, size);
    if (!input.empty()) {
        size_t start = 0;
        for (;;) {
            size_t end = input.find('\0', start);
            arguments.push_back(input.substr(start, end - start));
            if (end == std::string::npos || arguments.size() > MAX_ARGUMENTS) break;
            start = end + 1;
        }
    }
    const Parsed first = Parse(arguments);
    const Parsed again = Parse(arguments);
    Require(
        first.ok == again.ok && first.error == again.error && Same(first.options, again.options),
        "two parses of one command line differ");
    if (!first.ok) {
        Require(!first.error.empty(), "refused without a message");
    } else {
        CheckAccepted(first.options);
        const Parsed canonical = Parse(Canonical(first.options));
        Require(canonical.ok, "the canonical spelling is refused: " + canonical.error);
        Require(Same(canonical.options, first.options),
                "the canonical spelling parses differently");
    }
    // The parser keeps no state of the library's; the reset holds all targets alike.
    arq::ResetAllState();
    return 0;
}
