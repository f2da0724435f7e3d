// The arq command line: which subcommand, its options and its operands.
// Parsing only; each subcommand's file decides what the options mean for it.
#ifndef ARQ_TOOL_COMMAND_LINE_H
#define ARQ_TOOL_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace arqtool {

enum class Command { None, Add, Create, List, Test, Extract, Delete };

enum class PasswordSource { None, Prompt, File, Environment };

struct Options {
    Command command = Command::None;
    std::string archive;                // as given, the Linux way
    std::string archiveShown;           // what messages call it, if not archive
    std::vector<std::string> operands;  // files to add, or entry patterns
    bool quiet = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool json = false;          // list
    bool flat = false;          // add: file names only; extract: no stored directories
    bool keepPaths = false;     // add: names exactly as given
    bool force = false;         // create: replace an existing archive
    bool wait = false;          // add/create/delete: wait while another process changes it
    bool toStdout = false;      // extract -c: the entries' data to standard output
    bool keepExisting = false;  // extract -n: never replace an existing file
    bool newer = false;         // extract -u: replace only files older than their entry
    bool update = false;        // add -u: only files newer than their entry, or new ones
    bool dryRun = false;        // add/delete: say what would change, change nothing
    std::string destination;    // extract -d
    std::string baseDirectory;  // add/create -C
    std::string tempDirectory;  // add/create/delete -t
    PasswordSource passwordSource = PasswordSource::None;
    std::string passwordArgument;     // the file name or the variable name
    int threads = 0;                  // -j N: threads that compress; 0 leaves the library's choice
    int level = 0;                    // -1 .. -9: compression level; 0 leaves the library's default
    bool dosNames = false;            // add: upper-case DOS entries instead of case-keeping ones
    bool lowerCase = false;           // extract: upper-case (DOS) entries as lower-case files
    bool noHidden = false;            // add: names beginning with '.' are left out
    bool dereference = false;         // add -L: links met in directories are followed
    bool dereferenceOutside = false;  // add: ... also out of the named trees
    std::vector<std::string> excludes;      // add --exclude
    std::vector<std::string> excludeFiles;  // add --exclude-from
    std::string filesFrom;                  // add --files-from: a list of names ("-": stdin)
    bool nullSeparated = false;             // add --null: that list is NUL-separated
    bool dosPatterns = false;               // list/test/extract/delete: the classic pattern rules

    // extract: --overwrite replaces read-only files too; --max-size refuses
    // an extraction whose entries claim more bytes (UINT64_MAX: no limit).
    bool overwrite = false;
    uint64_t maxSize = UINT64_MAX;
    bool mtimeGiven = false;  // add --mtime: reproducible, with this newest time
    uint32_t mtime = 0;       // ... in seconds since 1970
};

// "300", "64K", "256M", "2G" (binary units, either case) into bytes; false for
// anything else or a value past 2^64.
bool ParseSize(const std::string& text, uint64_t& bytes);

// Exit status of the tool.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // an entry failed, the archive is damaged, a file is missing
constexpr int EXIT_USAGE = 2;   // the command line itself is wrong

// Fills options from argv. Returns false with a message in error when the
// command line is not usable. --help and --version are reported through the
// options, not as errors.
bool ParseCommandLine(int argc, char** argv, Options& options, std::string& error);

const char* CommandName(Command command);

// The edit distance of a and b: insertions, deletions, substitutions and
// swaps of two neighbouring characters each count one.
size_t EditDistance(const std::string& a, const std::string& b);

// The candidates nearest to a mistyped word (letter case ignored), when they
// are near enough to be what was meant: one edit for words of up to four
// characters, two for longer ones. Empty when none is.
std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& candidates);

}  // namespace arqtool

#endif
