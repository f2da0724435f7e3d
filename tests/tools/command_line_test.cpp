// The pure parts of the arq command line, compiled from the tool's sources:
// what each option means wherever it stands, the suggestion for a mistyped
// command, how names are escaped for a terminal, the progress line's text
// and how a --files-from list is split into names.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "name_list.h"
#include "paths.h"
#include "progress_line.h"

namespace arqtool {
namespace {

using namespace std::string_literals;

// Runs the parser over args (the program name is added).
bool Parse(std::vector<std::string> args, Options& options, std::string& error) {
    args.insert(args.begin(), "arq");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(args.size()), argv.data(), options, error);
}

// -j means threads before and after the command word, in every spelling;
// --flat is the only way to say flat; the other readings of a command line
// stay as they were.
TEST(CommandLine, EachOptionMeansOneThingWhereverItStands) {
    struct Case {
        std::vector<std::string> args;
        int threads;
        bool flat;
        std::vector<std::string> operands;
    };
    const Case cases[] = {
        {{"create", "-j", "4", "x.arq", "product"}, 4, false, {"product"}},
        {{"create", "x.arq", "-j", "4", "product"}, 4, false, {"product"}},
        {{"add", "-j12", "x.arq", "a", "b"}, 12, false, {"a", "b"}},
        {{"add", "--threads=3", "x.arq", "a"}, 3, false, {"a"}},
        {{"add", "--threads", "256", "x.arq", "a"}, 256, false, {"a"}},
        {{"-j", "2", "create", "x.arq", "a"}, 2, false, {"a"}},
        {{"-j2", "list", "x.arq"}, 2, false, {}},
        {{"create", "--flat", "x.arq", "a"}, 0, true, {"a"}},
        {{"extract", "--flat", "x.arq", "*.txt"}, 0, true, {"*.txt"}},
        {{"extract", "--flat", "--paths", "x.arq"}, 0, false, {}},
        // After "--" a -j is a name.
        {{"add", "x.arq", "--", "-j"}, 0, false, {"-j"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Options options;
        std::string error;
        ASSERT_TRUE(Parse(c.args, options, error)) << error;
        EXPECT_EQ(options.threads, c.threads);
        EXPECT_EQ(options.flat, c.flat);
        EXPECT_EQ(options.archive, "x.arq");
        EXPECT_EQ(options.operands, c.operands);
    }
    // -u is one letter for two commands, each its own option.
    Options add, extract;
    std::string error;
    ASSERT_TRUE(Parse({"add", "-u", "x.arq", "a"}, add, error)) << error;
    ASSERT_TRUE(Parse({"extract", "-u", "x.arq"}, extract, error)) << error;
    EXPECT_TRUE(add.update && !add.newer);
    EXPECT_TRUE(extract.newer && !extract.update);
}

TEST(CommandLine, FilesFromAndNull) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"add", "--files-from", "-", "--null", "x.arq"}, options, error)) << error;
    EXPECT_EQ(options.filesFrom, "-");
    EXPECT_TRUE(options.nullSeparated);
    EXPECT_TRUE(options.operands.empty());
    ASSERT_TRUE(Parse({"create", "--files-from=list.txt", "x.arq", "more"}, options, error));
    EXPECT_EQ(options.filesFrom, "list.txt");
    EXPECT_FALSE(options.nullSeparated);
    EXPECT_EQ(options.operands, std::vector<std::string>{"more"});
}

// Wrong command lines, each with the message that says what to do.
TEST(CommandLine, RefusalsSayWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"extract", "-j", "4", "x.arq"}, "option -j does not apply to extract"},
        {{"list", "--threads", "2", "x.arq"}, "option --threads does not apply to list"},
        // -j was once --flat after the command word: such a line fails, and
        // says where flat went.
        {{"add", "-j", "x.arq", "a"},
         "option -j needs a number of threads from 1 to 256, not 'x.arq' (--flat stores file "
         "names only)"},
        {{"create", "-j", "0", "x.arq", "a"}, "option -j needs a number of threads from 1 to 256"},
        {{"create", "-j257", "x.arq", "a"}, "option -j needs a number of threads from 1 to 256"},
        {{"create", "x.arq", "a", "-j"}, "option -j needs a value"},
        {{"--flat", "extract", "x.arq"}, "unknown option --flat (options of a command follow"},
        {{"extract", "--flat=yes", "x.arq"}, "option --flat takes no value"},
        {{"add", "--null", "x.arq", "a"}, "--null tells how --files-from separates names"},
        {{"list", "--files-from", "f", "x.arq"}, "option --files-from does not apply to list"},
        {{"add", "--files-from", "a", "--files-from=b", "x.arq"}, "give --files-from once"},
        {{"create", "x.arq"}, "nothing to add: name files or directories after the archive"},
        {{"add", "--files-from", "x.arq"}, "no archive named"},
        {{"lsit", "x.arq"}, "unknown command 'lsit'; did you mean list?"},
        {{"frobnicate", "x.arq"}, "unknown command 'frobnicate'"},
        {{"add", "--exlude", "*.o", "x.arq", "a"},
         "unknown option --exlude for add; did you mean --exclude?"},
        // Only options of the command are offered.
        {{"list", "--jsno", "x.arq"}, "unknown option --jsno for list; did you mean --json?"},
        {{"test", "--password=x", "x.arq"}, "a password is never taken from the command line"},
        {{"test", "-p", "--password-env", "V", "x.arq"}, "give the password one way only"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << c.message;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
    std::string error;
    Options options;
    ASSERT_FALSE(Parse({"frobnicate", "x.arq"}, options, error));
    EXPECT_EQ(error, "unknown command 'frobnicate'");
}

TEST(CommandLine, NearestWords) {
    const std::vector<std::string> commands = {"add",  "create",  "list",
                                               "test", "extract", "delete"};
    struct Case {
        const char* typed;
        std::vector<std::string> nearest;
    };
    const Case cases[] = {
        {"lsit", {"list"}},  // a swap is one edit
        {"tset", {"test"}},
        {"extrcat", {"extract"}},
        {"extarct", {"extract"}},
        {"creat", {"create"}},
        {"delte", {"delete"}},
        {"ad", {"add"}},
        {"LIST", {"list"}},  // case is no edit
        {"lst", {"list"}},
        {"xtract", {"extract"}},
        {"ls", {}},  // two edits of four letters
        {"frobnicate", {}},
        {"q", {}},
        {"", {}},
        {"dlt", {}},
        {"extractt", {"extract"}},
    };
    for (const Case& c : cases) EXPECT_EQ(NearestWords(c.typed, commands), c.nearest) << c.typed;
    // Two as near: both are offered, in the candidates' order.
    EXPECT_EQ(NearestWords("tast", {"test", "last", "list"}),
              (std::vector<std::string>{"test", "last"}));
    struct Distance {
        const char* a;
        const char* b;
        size_t distance;
    };
    const Distance distances[] = {
        {"", "", 0},         {"", "abc", 3},           {"abc", "abc", 0}, {"ab", "ba", 1},
        {"abcd", "acbd", 1}, {"kitten", "sitting", 3}, {"ca", "abc", 3},  {"abc", "", 3},
    };
    for (const Distance& d : distances)
        EXPECT_EQ(EditDistance(d.a, d.b), d.distance) << d.a << " / " << d.b;
}

// What would change how a terminal shows a name is escaped byte by byte;
// the characters next to those ranges and ordinary non-ASCII text are not.
TEST(EscapeName, ControlsDirectionMarksAndSeparators) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"docs/readme.txt", "docs/readme.txt"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
        {"a\rb\x1b[31m\x7f", "a\\x0db\\x1b[31m\\x7f"},
        {"c1\xc2\x85", "c1\\xc2\\x85"},
        {"bad\xff\xc3", "bad\\xff\\xc3"},
        // An override would show "invoice<RLO>txt.exe" as "invoiceexe.txt".
        {"invoice\xe2\x80\xaetxt.exe", "invoice\\xe2\\x80\\xaetxt.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},  // U+202A-D
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},  // U+2066-9
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},    // U+200E-F
        {"\xd8\x9c", "\\xd8\\x9c"},                                        // U+061C
        {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\xe2\\x80\\xa8para\\xe2\\x80\\xa9"},
        // Neighbours: U+200D, U+2027, U+202F, U+2065, U+206A, U+061B stay.
        {"\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
        // A cut-off override is no UTF-8: its bytes are escaped as such.
        {"x\xe2\x80", "x\\xe2\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeName(c.name), c.shown) << c.shown;
}

TEST(ProgressLine, SizesAndDurations) {
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {100 * 1024, "100 KiB"},
        {999 * 1024, "999 KiB"},
        {1000 * 1024, "1.0 MiB"},
        {12897485, "12.3 MiB"},
        {5ull << 30, "5.0 GiB"},
        {~0ull, "16.0 EiB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(SizeText(bytes), text) << bytes;
    const std::pair<uint64_t, const char*> durations[] = {
        {0, "0:00"}, {7, "0:07"}, {725, "12:05"}, {3599, "59:59"}, {3723, "1:02:03"},
    };
    for (const auto& [seconds, text] : durations) EXPECT_EQ(DurationText(seconds), text);
}

TEST(ProgressLine, Formatting) {
    struct Case {
        ProgressFigures figures;
        size_t columns;
        std::string line;
    };
    const std::string name = "docs/manual.txt";
    const Case cases[] = {
        // At the start: no rate and no time left yet.
        {{name, 0, 1000, 0.2}, 80, "  0% 0 B of 1000 B, --/s, --:-- left  docs/manual.txt"},
        {{name, 512 * 1024, 1024 * 1024, 2},
         80,
         " 50% 512 KiB of 1.0 MiB, 256 KiB/s, 0:02 left  docs/manual.txt"},
        // The time left rounds up: 1 byte to go is a second.
        {{name, 999, 1000, 1}, 80, " 99% 999 B of 1000 B, 999 B/s, 0:01 left  docs/manual.txt"},
        {{name, 1ull << 20, 10ull << 30, 1},
         80,
         "  0% 1.0 MiB of 10.0 GiB, 1.0 MiB/s, 2:50:39 left  docs/manual.txt"},
        // Without a total: the bytes done and the rate.
        {{name, 1536, 0, 3}, 80, "1.5 KiB, 512 B/s  docs/manual.txt"},
        // Files that grew while they were read do not pass 100%.
        {{"x", 2000, 1000, 1}, 80, "100% 1000 B of 1000 B, 2.0 KiB/s, 0:00 left  x"},
        // A long name keeps its end; the line stays below the columns.
        {{"a/very/long/directory/name/and/file.txt", 0, 1000, 0},
         51,
         "  0% 0 B of 1000 B, --/s, --:-- left  .../file.txt"},
        // No room for a name: the figures alone, cut if need be.
        {{name, 0, 1000, 0}, 44, "  0% 0 B of 1000 B, --/s, --:-- left"},
        {{name, 0, 1000, 0}, 20, "  0% 0 B of 1000 B,"},
        // Characters of three bytes may take two columns each.
        {{"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x96\x87\xe6\x9b\xb8.txt", 0, 1000, 0},
         52,
         "  0% 0 B of 1000 B, --/s, --:-- left  ...\xe8\xaa\x9e\xe6\x96\x87\xe6\x9b\xb8.txt"},
        {{"", 5, 0, 0}, 80, "5 B, --/s"},
    };
    for (const Case& c : cases) {
        std::string line = FormatProgressLine(c.figures, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(ShownColumns(line), c.columns) << line;
    }
}

TEST(NameList, LinesAndNulSeparatedNames) {
    struct Case {
        std::string bytes;
        bool nul;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a\nb c\n\n\nd\r\n", false, {"a", "b c", "d"}},
        {"last without end", false, {"last without end"}},
        {" lead and trail \n", false, {" lead and trail "}},
        {"", false, {}},
        {"a b\0new\nline\0\0cr\r\0last"s, true, {"a b", "new\nline", "cr\r", "last"}},
        {"\0\0"s, true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        std::string why;
        ASSERT_TRUE(SplitNameList(c.bytes, c.nul, names, why)) << why;
        EXPECT_EQ(names, c.names);
    }
    std::vector<std::string> names;
    std::string why;
    EXPECT_FALSE(SplitNameList("a\nb\0c\n"s, false, names, why));
    EXPECT_EQ(why, "line 2 holds a NUL byte (--null reads NUL-separated names)");
}

}  // namespace
}  // namespace arqtool
