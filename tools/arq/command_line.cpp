// Parsing the arq command line: arq [-q|-v] COMMAND [options] ARCHIVE [operands].
// Options may stand anywhere after the command word; "--" ends them. Each
// option names the subcommands that take it, so a misplaced one is refused.
#include "command_line.h"

#include <cstring>
#include <initializer_list>

namespace arqtool {

namespace {

struct CommandWord {
    const char* longName;
    const char* shortName;
    Command command;
};

constexpr CommandWord COMMAND_WORDS[] = {
    {"add", "a", Command::Add},         {"create", "c", Command::Create},
    {"list", "l", Command::List},       {"test", "t", Command::Test},
    {"extract", "x", Command::Extract}, {"delete", "d", Command::Delete},
};

bool Takes(Command command, std::initializer_list<Command> commands) {
    for (Command c : commands)
        if (c == command) return true;
    return false;
}

// A thread count of -j or --threads: 1 to 256.
bool ParseThreads(const std::string& text, int& threads) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    threads = std::stoi(text);
    return threads >= 1 && threads <= 256;
}

// Splits "--name=value" into its parts; value stays empty without '='.
bool SplitLong(const std::string& arg, std::string& name, std::string& value, bool& hasValue) {
    if (arg.rfind("--", 0) != 0) return false;
    size_t eq = arg.find('=');
    hasValue = eq != std::string::npos;
    name = hasValue ? arg.substr(0, eq) : arg;
    value = hasValue ? arg.substr(eq + 1) : std::string();
    return true;
}

class Parser {
  public:
    Parser(int argc, char** argv, Options& options, std::string& error)
        : argc_(argc), argv_(argv), o_(options), error_(error) {}

    bool Run() {
        int i = 1;
        // Options before the command word: the ones every command shares.
        for (; i < argc_; ++i) {
            std::string arg = argv_[i];
            if (arg == "-q" || arg == "--quiet") {
                o_.quiet = true;
            } else if (arg == "-v" || arg == "--verbose") {
                o_.verbose = true;
            } else if (arg == "-h" || arg == "--help") {
                o_.help = true;
            } else if (arg == "--version") {
                o_.version = true;
            } else if (arg.rfind("-j", 0) == 0 || arg.rfind("--threads", 0) == 0) {
                // Before the command word only: after it, -j is --flat.
                if (!Threads(arg, i)) return false;
            } else if (!arg.empty() && arg[0] == '-') {
                return Fail("unknown option " + arg + " (options of a command follow its name)");
            } else {
                break;
            }
        }
        if (i == argc_) {
            if (o_.help || o_.version) return true;
            return Fail("no command given");
        }
        if (!SetCommand(argv_[i])) return false;
        ++i;
        std::vector<std::string> positional;
        bool optionsEnded = false;
        for (; i < argc_; ++i) {
            std::string arg = argv_[i];
            if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
                positional.push_back(arg);
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            if (!Option(arg, i)) return false;
        }
        if (o_.help) return true;
        if (positional.empty()) return Fail("no archive named");
        o_.archive = positional.front();
        o_.operands.assign(positional.begin() + 1, positional.end());
        return CheckCombination();
    }

  private:
    bool Fail(const std::string& message) {
        error_ = message;
        return false;
    }

    // -jN, -j N, --threads=N or --threads N.
    bool Threads(const std::string& arg, int& i) {
        std::string name =
            arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
        if (name != "-j" && name != "--threads") return Fail("unknown option " + arg);
        std::string value;
        if (name == "-j" && arg.size() > 2) {
            value = arg.substr(2);
        } else if (name == "--threads" && arg.size() > name.size()) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < argc_) {
            value = argv_[++i];
        }
        if (!ParseThreads(value, o_.threads))
            return Fail("option " + name + " needs a number of threads from 1 to 256");
        return true;
    }

    bool SetCommand(const std::string& word) {
        for (const CommandWord& w : COMMAND_WORDS) {
            if (word == w.longName || word == w.shortName) {
                o_.command = w.command;
                return true;
            }
        }
        return Fail("unknown command '" + word + "'");
    }

    // The value of an option: "--name=value", "-dVALUE", or the next argument.
    bool Value(const std::string& arg, const std::string& inlineValue, bool hasInline, int& i,
               std::string& value) {
        if (hasInline) {
            value = inlineValue;
        } else if (i + 1 < argc_) {
            value = argv_[++i];
        } else {
            return Fail("option " + arg + " needs a value");
        }
        if (value.empty()) return Fail("option " + arg + " needs a value");
        return true;
    }

    bool Option(const std::string& arg, int& i) {
        std::string name, inlineValue;
        bool hasInline = false;
        if (!SplitLong(arg, name, inlineValue, hasInline)) {
            // Short options: one letter; a value may follow at once (-dout).
            name = arg.substr(0, 2);
            if (arg.size() > 2) {
                inlineValue = arg.substr(2);
                hasInline = true;
            }
        }
        const Command c = o_.command;
        auto flag = [&](bool& target, std::initializer_list<Command> commands) {
            if (!Takes(c, commands)) return NotHere(name);
            if (hasInline) return Fail("option " + name + " takes no value");
            target = true;
            return true;
        };
        auto valued = [&](std::string& target, std::initializer_list<Command> commands) {
            if (!Takes(c, commands)) return NotHere(name);
            return Value(name, inlineValue, hasInline, i, target);
        };
        auto password = [&](PasswordSource source) {
            if (!Takes(c, {Command::Add, Command::Create, Command::Test, Command::Extract}))
                return NotHere(name);
            if (o_.passwordSource != PasswordSource::None)
                return Fail("give the password one way only");
            o_.passwordSource = source;
            if (source == PasswordSource::Prompt) {
                if (hasInline)
                    return Fail("a password is never taken from the command line: use " + name +
                                " alone to be asked for it, --password-file or --password-env");
                return true;
            }
            return Value(name, inlineValue, hasInline, i, o_.passwordArgument);
        };
        const auto all = {Command::Add,  Command::Create,  Command::List,
                          Command::Test, Command::Extract, Command::Delete};
        const auto adding = {Command::Add, Command::Create};
        const auto writing = {Command::Add, Command::Create, Command::Delete, Command::Test};

        if (name == "-q" || name == "--quiet") return flag(o_.quiet, all);
        if (name == "-v" || name == "--verbose") return flag(o_.verbose, all);
        if (name == "-h" || name == "--help") return flag(o_.help, all);
        if (name == "--json") return flag(o_.json, {Command::List});
        if (name == "--flat" || name == "-j")
            return flag(o_.flat, {Command::Add, Command::Create, Command::Extract});
        if (name == "--paths") {
            bool paths = false;
            if (!flag(paths, {Command::Extract})) return false;
            o_.flat = false;
            return true;
        }
        if (name == "--keep-paths") return flag(o_.keepPaths, adding);
        if (name == "--threads") return Takes(c, adding) ? Threads(arg, i) : NotHere(name);
        if (name == "--force" || name == "-f") return flag(o_.force, {Command::Create});
        if (name == "--wait")
            return flag(o_.wait, {Command::Add, Command::Create, Command::Delete});
        if (name == "-c" || name == "--stdout") return flag(o_.toStdout, {Command::Extract});
        if (name == "-n" || name == "--keep-existing")
            return flag(o_.keepExisting, {Command::Extract});
        if (name == "--newer") return flag(o_.newer, {Command::Extract});
        if (name == "--update") return flag(o_.update, {Command::Add});
        // -u is one habit in two commands: extract over older files only, add
        // only what changed.
        if (name == "-u")
            return c == Command::Add ? flag(o_.update, {Command::Add})
                                     : flag(o_.newer, {Command::Extract});
        if (name == "--dry-run")
            return flag(o_.dryRun, {Command::Add, Command::Create, Command::Delete});
        if (name == "-d" || name == "--dir") return valued(o_.destination, {Command::Extract});
        if (name == "-C" || name == "--directory") return valued(o_.baseDirectory, adding);
        if (name == "-t" || name == "--temp-dir") return valued(o_.tempDirectory, writing);
        if (name == "--dos-names") return flag(o_.dosNames, adding);
        if (name == "--lower-case") return flag(o_.lowerCase, {Command::Extract});
        if (name == "--no-hidden") return flag(o_.noHidden, adding);
        if (name == "-L" || name == "--dereference") return flag(o_.dereference, adding);
        if (name == "--dereference-outside") return flag(o_.dereferenceOutside, adding);
        if (name == "--exclude" || name == "--exclude-from") {
            std::string value;
            if (!valued(value, adding)) return false;
            (name == "--exclude" ? o_.excludes : o_.excludeFiles).push_back(value);
            return true;
        }
        if (name == "--overwrite") return flag(o_.overwrite, {Command::Extract});
        if (name == "--max-size") {
            std::string value;
            if (!valued(value, {Command::Extract})) return false;
            if (!ParseSize(value, o_.maxSize))
                return Fail("option --max-size needs a size in bytes, or with K, M or G (" + value +
                            " is none)");
            return true;
        }
        if (name == "-p" || name == "--password") return password(PasswordSource::Prompt);
        if (name == "--password-file") return password(PasswordSource::File);
        if (name == "--password-env") return password(PasswordSource::Environment);
        return Fail("unknown option " + name + " for " + CommandName(c));
    }

    bool NotHere(const std::string& name) {
        return Fail("option " + name + " does not apply to " + CommandName(o_.command));
    }

    bool CheckCombination() {
        if (o_.quiet && o_.verbose) return Fail("-q and -v exclude each other");
        if (o_.keepPaths && o_.flat) return Fail("--keep-paths and --flat exclude each other");
        if (o_.keepExisting && o_.newer) return Fail("-n and -u exclude each other");
        if (o_.toStdout && (o_.keepExisting || o_.newer || o_.overwrite || !o_.destination.empty()))
            return Fail("-c writes to standard output: -d, -n, -u and --overwrite do not apply");
        if (o_.overwrite && (o_.keepExisting || o_.newer))
            return Fail("--overwrite replaces every file: -n and -u do not go with it");
        if ((o_.command == Command::Add || o_.command == Command::Create) && o_.operands.empty())
            return Fail("nothing to add: name files or directories after the archive");
        if (o_.command == Command::Delete && o_.operands.empty())
            return Fail("name the entries to delete (patterns such as docs/*.txt)");
        return true;
    }

    int argc_;
    char** argv_;
    Options& o_;
    std::string& error_;
};

}  // namespace

bool ParseSize(const std::string& text, uint64_t& bytes) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || text.size() - digits > 1) return false;
    unsigned shift = 0;
    if (digits < text.size()) {
        switch (text[digits]) {
            case 'k':
            case 'K':
                shift = 10;
                break;
            case 'm':
            case 'M':
                shift = 20;
                break;
            case 'g':
            case 'G':
                shift = 30;
                break;
            default:
                return false;
        }
    }
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        auto digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (value > (UINT64_MAX >> shift)) return false;
    bytes = value << shift;
    return true;
}

bool ParseCommandLine(int argc, char** argv, Options& options, std::string& error) {
    options = Options();
    return Parser(argc, argv, options, error).Run();
}

const char* CommandName(Command command) {
    for (const CommandWord& w : COMMAND_WORDS)
        if (w.command == command) return w.longName;
    return "arq";
}

}  // namespace arqtool
