// The --help texts of the tool and of each subcommand, and --version.
// They tell the user the rules that surprise people most: how names keep
// their case, what is left out of an add, and how a pattern meets a name.
#include "help.h"

#include <cstdio>

namespace arqtool {

namespace {

// Keeps the usage texts as raw string literals and writes one of them, or the version line, to
// standard output. PrintHelp takes a Command, picks a literal and passes it on unchanged, so line
// breaks and indentation here are what the user sees. Nothing is parsed or remembered, and the two
// functions can be called in any order. The statuses 0, 1 and 2 in this text repeat EXIT_OK,
// EXIT_FAILED and EXIT_USAGE by hand. Those for signals are 128 plus the signal number: 2 for
// SIGINT gives 130, 15 for SIGTERM gives 143 and 1 for SIGHUP gives 129.
constexpr const char* TOOL_HELP = R"(arq - make, inspect and unpack .arq archives

Usage: arq [-q|-v] [-j N] COMMAND [options] ARCHIVE [operands]

Commands (short forms in brackets):
  add (a)      add files and directories, creating the archive when missing
  create (c)   make a new archive (refuses an existing one unless --force)
  list (l)     one line per entry, or --json for programs
  test (t)     decode every entry and check its CRC; writes nothing
  extract (x)  unpack entries into the current directory or -d DIR
  delete (d)   drop entries from the archive

Options for every command:
  -q, --quiet     print nothing but errors
  -v, --verbose   one line per entry (without it a terminal gets only the
                  progress line)
  -h, --help      help for arq, or for a command: arq COMMAND --help
      --version   the program's version and archive format
  -j N, --threads N
                  add and create: compress on N threads (by default one for
                  each processor arq may run on; the archive is the same for
                  any N); before or after the command word
  -1 .. -9        add and create: how hard to compress, -1 quickest, -9
                  smallest (default -6: the archives arq always made); a level
                  gives the same archive for any -j N; before or after the
                  command word

Names: paths are written the Linux way (docs/readme.txt). Stored names keep
their case with '/' between directories (docs/README.txt), and such names
are matched and extracted exactly: a.h and A.h are two files. add
--dos-names stores the classic upper-case names (DOCS/README.TXT) instead,
which are matched ignoring case (extract --lower-case unpacks them in lower
case). An ARCHIVE that names an existing file is used as it is; one that
does not and has no extension gets ".arq" (arq list pack reads pack.arq).
A setup launcher made by arq-sfx can be named as ARCHIVE: list, test and
extract read the archive it carries; add, create and delete refuse it.
ARCHIVE "-" is standard output for add and create (never a terminal; the
messages then go to standard error) and standard input for list, test and
extract; delete refuses it. A file called "-" is ./-.

On a terminal add, extract and test show one line, redrawn in place: the
share done, the bytes done of the total (of the entries the patterns take),
the rate, the time left and the entry in hand.
Output that is not a terminal gets none of it.

Patterns (list, test, extract, delete) match as in the shell: '*' any run of
characters, '?' one character, [a-c] or [!a-c] one character of a class, and
'\' takes the next character as it is (libstdc\+\+6, why\?; on Windows '\'
separates directories, so write [?]); any other character, '+' and '.'
included, is itself. A pattern with a directory part (docs/*.txt) is matched
against the whole stored name; one without (*.txt, readme.txt) against the
file-name part of each stored name. A name without wildcards selects every
entry of that name (copyright finds docs/a/copyright and docs/b/copyright).
--dos-patterns gives the classic rules: a '*' is settled at the first match
of what follows it (*.txt misses a.b.txt), '+' is one or more characters,
*.* any name, leading dots are dropped (.profile finds profile), there is no
'\' quoting, and a name without wildcards selects only its first entry in
list, test and extract.

Passwords are never taken from the command line: -p asks for one on the
terminal, --password-file FILE reads its first line, --password-env VAR
reads a variable.

Exit status: 0 success, 1 an entry failed or was refused, a read-only file
was passed over, a file is missing or was left out of an add, the archive is
damaged, would not fit or another process is changing it, 2 the command line
(or SOURCE_DATE_EPOCH) is wrong.
Interrupted by Ctrl-C (SIGINT), SIGTERM or SIGHUP, arq stops at once, removes
its temporary files, leaves the archive as it was and every extracted file
old or complete, and exits with 128 + the signal: 130, 143 or 129. A second
signal of the same kind ends it without that care.
)";

// Serves both add and create, so an option that belongs to one of them says so at the start of its
// description, as --force and --update do. In these raw literals a backslash is an ordinary
// character and quotation marks need no escape. The one sequence that cannot appear in the text is
// a closing parenthesis directly followed by a double quote, because that ends the literal; a
// sentence that would bring the two together has to be reworded or the literal given a delimiter.
// OpenArchive names --wait in its message for a busy archive, so renaming that option means
// changing both places.
constexpr const char* ADD_HELP = R"(Usage: arq add [options] ARCHIVE FILE|DIRECTORY...
       arq create [options] ARCHIVE FILE|DIRECTORY...
       arq add|create [options] --files-from LIST ARCHIVE [FILE|DIRECTORY...]

Adds files to ARCHIVE; a directory is added with everything below it. add
creates the archive when it is missing; create insists on a new archive.
An entry whose stored name equals that of an added file is replaced; all
other entries stay. Nothing changes when a named file is missing or the
archive would pass the format's limits (archives below 2 GiB).

A file that cannot be stored is left out with a warning naming it, the rest
is added, and the exit status is 1: a name holding ':' or '\', a name or
path too long, a file of 4 GiB or more, one that cannot be read, a device,
pipe or socket, a symbolic link that is not followed, with --dos-names two
names that differ only in case, and a file whose name another file or a
link took while arq ran (it is never read). Empty directories are not
stored (the format has entries for files only); -v names them.

One process changes an archive at a time. When another one is changing it,
arq says "the archive is being changed by another process" and exits with 1,
leaving the archive alone; with --wait it waits until the other is done and
then adds to the archive as that one left it.

Files are stored under their path relative to the current directory, in
their own case (docs/ReadMe.txt stays docs/ReadMe.txt); a file outside the
current directory is stored under its file name alone (use -C to store paths
below another directory). Names beginning with '.' are added too.

A symbolic link named on the command line is followed. One met inside a
directory is left out (its target named) unless -L is given; -L stores what
it names under the link's own name, but leaves out a link that leads out of
the named trees, unless --dereference-outside is given, and a link back to a
directory above it (a loop).

Reproducible archives: with SOURCE_DATE_EPOCH set (seconds since 1970-01-01
00:00:00 UTC, digits only; anything else is refused) or --mtime given, a
file newer than that time is stored with it (older ones keep theirs), no
owner or group id is stored and the files go in the byte order of their
stored names, whatever order the directories list them in: one tree gives
the same archive whenever and wherever it is packed. --mtime wins over the
variable.

Options:
  -C, --directory DIR  read the files relative to DIR (the archive name stays
                       relative to where arq was started)
      --flat           store the file names only, without their directories
      --files-from LIST
                       add each name LIST holds, one a line (empty lines
                       skipped), as if it were named after the archive (after
                       those that are); LIST "-" is standard input; the names
                       are relative to -C DIR, LIST itself is not
      --null           LIST holds names ended by NUL bytes, as find writes
                       them for "-print0" (blanks and newlines are then part
                       of a name)
      --dos-names      store upper-case names, as the classic format has them
      --no-hidden      leave out names beginning with '.'
  -L, --dereference    follow symbolic links met inside directories
      --dereference-outside
                       -L, also for links that lead out of the named trees
      --exclude PATTERN
                       leave out files and directories whose path below where
                       the walk started, or any name on it, matches PATTERN
                       ('*' '?' [...] as the shell has them; *.o, build,
                       docs/old); may be given more than once
      --exclude-from FILE
                       the same for each line of FILE
      --mtime TIME     a reproducible archive with TIME as the newest time
                       stored: seconds since the epoch, or a UTC date
                       YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (see above)
      --keep-paths     store each path exactly as typed (and the names below
                       it), leading ../ and / included; extraction refuses
                       names that climb out of its destination
  -j, --threads N      compress on N threads (as arq -j N)
  -1 .. -9             compression level: -1 quickest, -9 smallest, -6 the
                       default (as arq -1 .. -9)
  -t, --temp-dir DIR   build the new archive in DIR instead of beside it
  -f, --force          create: replace an existing archive
  -u, --update         add: only files newer than their entry, or not in the
                       archive (an unchanged archive is left alone)
      --dry-run        print what would be added or replaced; change nothing
      --wait           wait while another process changes the archive
                       (without it: give up at once)
  -p, --password       scramble the new entries; asks for the password
      --password-file FILE, --password-env VAR
                       take the password from a file's first line or a variable
  -q, -v               quiet, or one line per entry
)";

// The raw form matters most here: in an ordinary literal \xHH would be read as a hexadecimal
// escape, and the two backslashes in the JSON example would print as one. Both spellings are meant
// as they stand. A stored name holding the byte 1B is shown as \x1B; inside a JSON string that
// backslash is itself escaped, giving \\x1B, and a JSON reader turns it back into \x1B. The key
// names in the sample document are what programs rely on, so they have to stay the same as the
// keys the listing really writes.
constexpr const char* LIST_HELP = R"(Usage: arq list [options] ARCHIVE [PATTERN...]

Prints one line per entry (or per entry matching a PATTERN, by the rules of
extract): original size, stored size, ratio (space saved), method, date and
time (local), CRC-32 and the stored name; a '*' before the name marks a
scrambled entry, which needs the password. A total line ends the listing.
Patterns are matched against the entry headers alone: nothing is decoded.

Names, here and in every message, show control characters, the marks and
controls that reorder text by direction (U+061C, U+200E-200F, U+202A-202E,
U+2066-2069), the line and paragraph separators (U+2028-2029) and bytes that
are not UTF-8 as \xHH, byte by byte (a stored name never holds a backslash).

Options:
      --json   the same as a JSON document: {"archive", "entries": [{"name",
               "size", "compressedSize", "ratio", "method", "time", "mtime",
               "crc", "mode", "scrambled"}], "total", "complete", "error"};
               valid JSON whatever the names hold: "name" is the name as
               shown, so \xHH appears as "\\xHH"
      --dos-patterns
               the classic pattern rules (see arq --help)
  -v           also the mode, host and version needed of each entry
  -q           errors only
)";

// PATTERN stands in brackets because it may be left out: LibraryPatterns turns an empty operand
// list into "*", which takes every entry. The same kind of pass also serves SelectEntries, which
// uses test jobs to learn which entries a set of patterns selects, so a change to what testing
// promises here can touch more than this command. The last line gives -q and -v without a
// description, as the general text explains them; the password options share one entry because
// they differ only in where the password comes from.
constexpr const char* TEST_HELP = R"(Usage: arq test [options] ARCHIVE [PATTERN...]

Decodes every entry (or those matching a PATTERN) and compares its CRC-32,
without writing any file. Each failure is reported by name.

Options:
  -p, --password, --password-file FILE, --password-env VAR
        the password for scrambled entries
  -t, --temp-dir DIR
        decode into a passing file in DIR instead of beside the archive (the
        default where the archive's directory cannot be written)
      --dos-patterns
        the classic pattern rules (see arq --help)
  -q, -v
)";

// The sizes for --max-size are in binary units, as ParseSize reads them: 64K is 65536 bytes and 2G
// is 2147483648. Without the option Options::maxSize stays at UINT64_MAX, which stands for no
// limit. The letter -u appears in the add text too but sets another field: here it is
// Options::newer, which compares an existing file with its entry, there Options::update, which
// compares the other way round. The paragraph on --flat describes a change in matching as well as
// in output: with it, readme.txt no longer finds docs/readme.txt.
constexpr const char* EXTRACT_HELP = R"(Usage: arq extract [options] ARCHIVE [PATTERN...]

Unpacks every entry, or those matching a PATTERN, into the current directory
or DIR, with their stored directories. An existing file is replaced, unless
it is read-only (then it is passed over, arq says so and exits with 1;
--overwrite replaces it), or -n or -u keeps it. No entry is written outside
the destination: an entry whose name leads outside it, is absolute, has a
drive, is a device name on Windows or holds a control character, or whose
stored size does not match its data, is refused by name, the others are
extracted and the run exits with 1. Before anything is written, the sizes
the entries claim are weighed against the destination's free space and
--max-size. With -c the entries' data go to standard output instead, one
after the other in archive order.

Patterns: docs/*.txt is matched against the whole stored name, *.txt and
readme.txt against the file-name part (with --flat: against the whole
stored name, so readme.txt finds only an entry stored without a directory).
Names that keep their case are matched in their case, upper-case names
ignoring case.

Options:
  -d, --dir DIR   unpack into DIR (made when missing)
      --flat      leave out the stored directories
      --paths     keep the stored directories (the default)
  -c, --stdout    write the data to standard output, nothing else; no file
                  is written (the bytes go out as they are unpacked, so a CRC
                  error is reported after them)
  -n, --keep-existing
                  never replace an existing file (it is reported as kept)
  -u, --newer     replace only files older than their entry; with -n or -u a
                  directory or link at the name fails the entry
      --overwrite
                  replace read-only files too (not with -n, -u or -c)
      --max-size SIZE
                  refuse an archive whose entries would unpack to more than
                  SIZE bytes (K, M, G: binary units), before anything is
                  written
      --lower-case
                  unpack upper-case entries (the classic DOS names) under
                  lower-case names
      --dos-patterns
                  the classic pattern rules (see arq --help)
  -p, --password, --password-file FILE, --password-env VAR
                  the password for scrambled entries
  -q, -v
)";

// PATTERN has no brackets here, unlike in the list, test and extract texts. LibraryPatterns turns
// an empty operand list into "*", and for a deletion that would select the whole archive, so at
// least one pattern is part of the usage. The exit status 1 given for a busy archive is
// EXIT_FAILED, the same as for a failed entry; a script cannot tell the two apart by the status,
// only by the message.
constexpr const char* DELETE_HELP = R"(Usage: arq delete [options] ARCHIVE PATTERN...

Drops the entries matching any PATTERN; the archive is rewritten through a
temporary archive and replaced only when that is complete. A PATTERN with a
directory part (docs/*.txt) is matched against the whole stored name, one
without against the file-name part. While another process changes the
archive, delete gives up at once (exit status 1) unless --wait is given.

Options:
  -t, --temp-dir DIR   build the new archive in DIR instead of beside it
      --wait           wait while another process changes the archive
      --dry-run        print the entries that would be deleted; change nothing
      --dos-patterns   the classic pattern rules (see arq --help)
  -q, -v
)";

}  // namespace

// Writes to standard output, since help that was asked for is a result and not an error. The
// caller chooses the exit status; nothing is returned here.
void PrintHelp(Command command) {
    // The general text is the starting value, so a command that gets no case of its own below
    // still prints something useful.
    const char* text = TOOL_HELP;
    switch (command) {
        case Command::Add:
        // Shares the add text, whose usage lines cover both words.
        case Command::Create:
            text = ADD_HELP;
            break;
        case Command::List:
            text = LIST_HELP;
            break;
        case Command::Test:
            text = TEST_HELP;
            break;
        case Command::Extract:
            text = EXTRACT_HELP;
            break;
        case Command::Delete:
            text = DELETE_HELP;
            break;
        // Listed although it changes nothing: it is the value Options starts with, so "arq --help"
        // without a command word ends here. With each enumerator named and no default, a compiler
        // that checks switches can point out a newly added command.
        case Command::None:
            break;
    }
    // fputs takes the text as plain data, so a '%' added to a help text needs no doubling, and it
    // appends no newline. The line break at the end comes from the literals, which close their
    // quotes on a line of their own.
    std::fputs(text, stdout);
}

// The macro is passed for %s, so it has to expand to a narrow C string; a bare number there would
// be undefined behaviour.
void PrintVersion() {
    // The archive format number is written into the string and does not follow the program
    // version, so a change of format needs an edit here.
    std::printf("arq %s (archive format 3.1)\n", ARQ_PROGRAM_VERSION);
}

}  // namespace arqtool
