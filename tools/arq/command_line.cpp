// Parsing the arq command line: arq [-q|-v] [-j N] COMMAND [options] ARCHIVE
// [operands]. Options may stand anywhere after the command word; "--" ends
// them. One table holds every option with the commands that take it, so an
// option means one thing wherever it stands and a misplaced one is refused.
#include "command_line.h"

#include <algorithm>
#include <cstring>

#include "reproducible.h"

namespace arqtool {

namespace {

// Turns the argument vector into an Options value or one error message. ParseCommandLine resets
// the options and runs a Parser, which reads shared options, then the command word, then the
// command's own options mixed with positional arguments. The command has to be known before Option
// runs, since each option is checked against the commands that take it. Combinations are checked
// last, when everything has been read. Each failure passes through Fail, so a false result comes
// with a message.
struct CommandWord {
    const char* longName;
    const char* shortName;
    Command command;
};

// Read in both directions: SetCommand looks up a typed word, and CommandName finds the long name
// for messages. A command left out here could not be typed.
constexpr CommandWord COMMAND_WORDS[] = {
    {"add", "a", Command::Add},         {"create", "c", Command::Create},
    {"list", "l", Command::List},       {"test", "t", Command::Test},
    {"extract", "x", Command::Extract}, {"delete", "d", Command::Delete},
};

// Where an option may stand, as bits: before the command word, and after
// each command word that takes it.
constexpr unsigned Where(Command command) {
    return 1u << static_cast<unsigned>(command);
}
constexpr unsigned BEFORE = Where(Command::None);
constexpr unsigned ADD = Where(Command::Add);
constexpr unsigned CREATE = Where(Command::Create);
constexpr unsigned LIST = Where(Command::List);
constexpr unsigned TEST = Where(Command::Test);
constexpr unsigned EXTRACT = Where(Command::Extract);
constexpr unsigned DELETE = Where(Command::Delete);
constexpr unsigned ADDING = ADD | CREATE;
constexpr unsigned EVERY = ADDING | LIST | TEST | EXTRACT | DELETE;

// What follows an option: nothing, a value ("--name=value", "-xVALUE" or
// the next argument), or nothing where a value would be a password typed
// in the open.
enum class Takes { Nothing, Value, NoSecret };

// Applies an option; false with the whole message in error.
using Apply = bool (*)(Options& o, const std::string& name, const std::string& value,
                       std::string& error);

struct OptionRule {
    const char* shortName;  // "-x", or null
    const char* longName;   // "--name", or null
    unsigned where;
    Takes takes;
    Apply apply;
};

template <bool Options::*flag>
bool Set(Options& o, const std::string&, const std::string&, std::string&) {
    o.*flag = true;
    return true;
}

template <std::string Options::*field>
bool Store(Options& o, const std::string&, const std::string& value, std::string&) {
    o.*field = value;
    return true;
}

template <std::vector<std::string> Options::*list>
bool Append(Options& o, const std::string&, const std::string& value, std::string&) {
    (o.*list).push_back(value);
    return true;
}

// A thread count: 1 to 256. Scripts of old gave -j after the command word
// for what is now --flat; their next word is then no number, and they are
// told so.
bool SetThreads(Options& o, const std::string& name, const std::string& value, std::string& error) {
    bool digits = value.find_first_not_of("0123456789") == std::string::npos;
    if (digits && value.size() <= 3) {
        o.threads = std::stoi(value);
        if (o.threads >= 1 && o.threads <= 256) return true;
    }
    error = "option " + name + " needs a number of threads from 1 to 256";
    if (!digits && !value.empty() && value[0] != '-')
        error += ", not '" + value + "' (--flat stores file names only)";
    return false;
}

// -1 .. -9: the compression level; the last one given counts.
template <int level>
bool SetLevel(Options& o, const std::string&, const std::string&, std::string&) {
    o.level = level;
    return true;
}

// One list: a second one would silently take the first one's place.
bool FilesFrom(Options& o, const std::string& name, const std::string& value, std::string& error) {
    if (!o.filesFrom.empty()) {
        error = "give " + name + " once";
        return false;
    }
    o.filesFrom = value;
    return true;
}

bool KeepPaths(Options& o, const std::string&, const std::string&, std::string&) {
    o.flat = false;
    return true;
}

bool MaxSize(Options& o, const std::string& name, const std::string& value, std::string& error) {
    if (ParseSize(value, o.maxSize)) return true;
    error = "option " + name + " needs a size in bytes, or with K, M or G (" + value + " is none)";
    return false;
}

// --mtime TIME: seconds since the epoch or a UTC date (reproducible.h).
bool NewestTimeOption(Options& o, const std::string& name, const std::string& value,
                      std::string& error) {
    std::string why;
    if (!ParseNewestTime(value, o.mtime, why)) {
        error = "option " + name + ": " + why;
        return false;
    }
    o.mtimeGiven = true;
    return true;
}

template <PasswordSource source>
bool Password(Options& o, const std::string&, const std::string& value, std::string& error) {
    if (o.passwordSource != PasswordSource::None) {
        error = "give the password one way only";
        return false;
    }
    o.passwordSource = source;
    o.passwordArgument = value;
    return true;
}

// Every option. New options are a row each; a short form may appear in two
// rows only for commands apart (-u).
constexpr OptionRule OPTIONS[] = {
    {"-q", "--quiet", BEFORE | EVERY, Takes::Nothing, Set<&Options::quiet>},
    {"-v", "--verbose", BEFORE | EVERY, Takes::Nothing, Set<&Options::verbose>},
    {"-h", "--help", BEFORE | EVERY, Takes::Nothing, Set<&Options::help>},
    {nullptr, "--version", BEFORE, Takes::Nothing, Set<&Options::version>},
    // Before the command word for every command (only add and create use it).
    {"-j", "--threads", BEFORE | ADDING, Takes::Value, SetThreads},
    // Compression levels, as gzip spells them: -1 quickest, -9 smallest.
    {"-1", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<1>},
    {"-2", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<2>},
    {"-3", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<3>},
    {"-4", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<4>},
    {"-5", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<5>},
    {"-6", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<6>},
    {"-7", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<7>},
    {"-8", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<8>},
    {"-9", nullptr, BEFORE | ADDING, Takes::Nothing, SetLevel<9>},
    {nullptr, "--json", LIST, Takes::Nothing, Set<&Options::json>},
    {nullptr, "--flat", ADDING | EXTRACT, Takes::Nothing, Set<&Options::flat>},
    {nullptr, "--paths", EXTRACT, Takes::Nothing, KeepPaths},
    {nullptr, "--keep-paths", ADDING, Takes::Nothing, Set<&Options::keepPaths>},
    {"-f", "--force", CREATE, Takes::Nothing, Set<&Options::force>},
    {nullptr, "--wait", ADDING | DELETE, Takes::Nothing, Set<&Options::wait>},
    {"-c", "--stdout", EXTRACT, Takes::Nothing, Set<&Options::toStdout>},
    {"-n", "--keep-existing", EXTRACT, Takes::Nothing, Set<&Options::keepExisting>},
    // -u is one habit in two commands: extract over older files only, add
    // only what changed.
    {"-u", "--newer", EXTRACT, Takes::Nothing, Set<&Options::newer>},
    {"-u", "--update", ADD, Takes::Nothing, Set<&Options::update>},
    {nullptr, "--dry-run", ADDING | DELETE, Takes::Nothing, Set<&Options::dryRun>},
    {"-d", "--dir", EXTRACT, Takes::Value, Store<&Options::destination>},
    {"-C", "--directory", ADDING, Takes::Value, Store<&Options::baseDirectory>},
    {"-t", "--temp-dir", ADDING | DELETE | TEST, Takes::Value, Store<&Options::tempDirectory>},
    {nullptr, "--dos-names", ADDING, Takes::Nothing, Set<&Options::dosNames>},
    {nullptr, "--lower-case", EXTRACT, Takes::Nothing, Set<&Options::lowerCase>},
    {nullptr, "--dos-patterns", LIST | TEST | EXTRACT | DELETE, Takes::Nothing,
     Set<&Options::dosPatterns>},
    {nullptr, "--overwrite", EXTRACT, Takes::Nothing, Set<&Options::overwrite>},
    {nullptr, "--max-size", EXTRACT, Takes::Value, MaxSize},
    {nullptr, "--no-hidden", ADDING, Takes::Nothing, Set<&Options::noHidden>},
    {"-L", "--dereference", ADDING, Takes::Nothing, Set<&Options::dereference>},
    {nullptr, "--dereference-outside", ADDING, Takes::Nothing, Set<&Options::dereferenceOutside>},
    {nullptr, "--exclude", ADDING, Takes::Value, Append<&Options::excludes>},
    {nullptr, "--exclude-from", ADDING, Takes::Value, Append<&Options::excludeFiles>},
    {nullptr, "--files-from", ADDING, Takes::Value, FilesFrom},
    {nullptr, "--null", ADDING, Takes::Nothing, Set<&Options::nullSeparated>},
    {nullptr, "--mtime", ADDING, Takes::Value, NewestTimeOption},
    {"-p", "--password", ADDING | TEST | EXTRACT, Takes::NoSecret,
     Password<PasswordSource::Prompt>},
    {nullptr, "--password-file", ADDING | TEST | EXTRACT, Takes::Value,
     Password<PasswordSource::File>},
    {nullptr, "--password-env", ADDING | TEST | EXTRACT, Takes::Value,
     Password<PasswordSource::Environment>},
};

bool Named(const OptionRule& rule, const std::string& name) {
    return (rule.shortName != nullptr && name == rule.shortName) ||
           (rule.longName != nullptr && name == rule.longName);
}

// " (did you mean X?)" for a word near one of the candidates, else "".
std::string Suggestion(const std::string& word, const std::vector<std::string>& candidates) {
    std::vector<std::string> nearest = NearestWords(word, candidates);
    if (nearest.empty()) return "";
    std::string text = "; did you mean ";
    for (size_t k = 0; k < nearest.size(); ++k)
        text += (k == 0 ? "" : k + 1 == nearest.size() ? " or " : ", ") + nearest[k];
    return text + "?";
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
            if (arg.size() < 2 || arg[0] != '-') break;
            if (!Option(arg, i)) return false;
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
    // Returns false so that a caller can record the message and give up in one statement.
    bool Fail(const std::string& message) {
        error_ = message;
        return false;
    }

    bool SetCommand(const std::string& word) {
        std::vector<std::string> names;
        for (const CommandWord& w : COMMAND_WORDS) {
            if (word == w.longName || word == w.shortName) {
                o_.command = w.command;
                return true;
            }
            names.push_back(w.longName);
        }
        return Fail("unknown command '" + word + "'" + Suggestion(word, names));
    }

    // One option at argv[i]; a value in the next argument moves i on.
    bool Option(const std::string& arg, int& i) {
        std::string name, value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            inlineValue = eq != std::string::npos;
            name = arg.substr(0, eq);
            if (inlineValue) value = arg.substr(eq + 1);
        } else {
            // Short options: one letter; a value may follow at once (-dout, -j4).
            name = arg.substr(0, 2);
            inlineValue = arg.size() > 2;
            if (inlineValue) value = arg.substr(2);
        }
        const unsigned here = Where(o_.command);
        const OptionRule* rule = nullptr;
        bool known = false;
        for (const OptionRule& r : OPTIONS) {
            if (!Named(r, name)) continue;
            known = true;
            if ((r.where & here) != 0) {
                rule = &r;
                break;
            }
        }
        if (rule == nullptr) return Unknown(name, known);
        switch (rule->takes) {
            case Takes::Nothing:
                if (inlineValue) return Fail("option " + name + " takes no value");
                break;
            case Takes::NoSecret:
                if (inlineValue)
                    return Fail("a password is never taken from the command line: use " + name +
                                " alone to be asked for it, --password-file or --password-env");
                break;
            case Takes::Value:
                if (!inlineValue && i + 1 < argc_) value = argv_[++i];
                if (value.empty()) return Fail("option " + name + " needs a value");
                break;
        }
        return rule->apply(o_, name, value, error_);
    }

    // An option that is not one here: misplaced, or unknown (then maybe a
    // near one is meant).
    bool Unknown(const std::string& name, bool known) {
        if (o_.command == Command::None)
            return Fail("unknown option " + name + " (options of a command follow its name)");
        if (known) return Fail("option " + name + " does not apply to " + CommandName(o_.command));
        std::vector<std::string> names;
        for (const OptionRule& r : OPTIONS)
            if (r.longName != nullptr && (r.where & Where(o_.command)) != 0)
                names.push_back(r.longName);
        std::string near = name.rfind("--", 0) == 0 ? Suggestion(name, names) : "";
        return Fail("unknown option " + name + " for " + CommandName(o_.command) + near);
    }

    bool CheckCombination() {
        const bool adding = o_.command == Command::Add || o_.command == Command::Create;
        if (o_.quiet && o_.verbose) return Fail("-q and -v exclude each other");
        if (o_.keepPaths && o_.flat) return Fail("--keep-paths and --flat exclude each other");
        if (o_.keepExisting && o_.newer) return Fail("-n and -u exclude each other");
        if (o_.toStdout && (o_.keepExisting || o_.newer || o_.overwrite || !o_.destination.empty()))
            return Fail("-c writes to standard output: -d, -n, -u and --overwrite do not apply");
        if (o_.overwrite && (o_.keepExisting || o_.newer))
            return Fail("--overwrite replaces every file: -n and -u do not go with it");
        // Before the command word a level is taken for any command; only
        // add and create compress.
        if (o_.level != 0 && !adding && o_.command != Command::None)
            return Fail("option -" + std::to_string(o_.level) + " (a compression level) is for " +
                        "add and create, not " + CommandName(o_.command));
        if (o_.nullSeparated && o_.filesFrom.empty())
            return Fail("--null tells how --files-from separates names: give --files-from too");
        if (adding && o_.operands.empty() && o_.filesFrom.empty())
            return Fail(
                "nothing to add: name files or directories after the archive, or give "
                "--files-from");
        if (o_.command == Command::Delete && o_.operands.empty())
            return Fail("name the entries to delete (patterns such as docs/*.txt)");
        return true;
    }

    int argc_;
    char** argv_;
    // References to the caller's objects, which must outlive the parser; ParseCommandLine uses it
    // as a temporary within one statement.
    Options& o_;
    std::string& error_;
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
    // Starts from the defaults, so a reused object carries nothing over from an earlier parse.
    options = Options();
    return Parser(argc, argv, options, error).Run();
}

// Gives the long name even when the short one was typed. The pointer refers to a string literal,
// so it stays valid and must not be freed.
const char* CommandName(Command command) {
    for (const CommandWord& w : COMMAND_WORDS)
        if (w.command == command) return w.longName;
    return "arq";
}

size_t EditDistance(const std::string& a, const std::string& b) {
    // Three rows of the table: two back for a swap, the last, and this one.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& candidates) {
    std::string lowered = word;
    for (char& c : lowered) c = Lower(c);
    std::vector<std::string> nearest;
    size_t best = SIZE_MAX;
    for (const std::string& candidate : candidates) {
        size_t shorter = std::min(lowered.size(), candidate.size());
        size_t allowed = shorter <= 4 ? 1 : 2;
        size_t distance = EditDistance(lowered, candidate);
        if (distance > allowed || distance > best) continue;
        if (distance < best) nearest.clear();
        best = distance;
        nearest.push_back(candidate);
    }
    return nearest;
}

}  // namespace arqtool
