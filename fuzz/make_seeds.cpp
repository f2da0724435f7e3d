// Writes the seed sets of the fuzz targets into fuzz/seeds/<target>/, from the
// test archive builder and from the library's own writing side:
//   fuzz_make_seeds <seeds directory>
// Files of a seed set that this program does not make (past findings kept
// as regressions) are left alone.
#include <arq.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"

namespace {

namespace fs = std::filesystem;
using arq::testing::BuildArchive;
using arq::testing::BuilderEntry;
using arq::testing::CompressedEntry;
using arq::testing::EndMarker;
using arq::testing::EntryBytes;
using arq::testing::StoredEntry;

using Seeds = std::vector<std::pair<std::string, std::string>>;

// Each seed becomes one file named by the pair's first half, so a name must be usable as a file
// name and unique within its set: a second seed of the same name would overwrite the first.
// Renaming a seed leaves the file of its former name behind, because nothing in the directory is
// deleted.
void WriteSet(const fs::path& root, const std::string& target, const Seeds& seeds) {
    fs::path directory = root / target;
    fs::create_directories(directory);
    for (const auto& [name, bytes] : seeds) {
        // Binary mode keeps NUL bytes and newlines exactly as built, and truncation keeps the tail
        // of a longer earlier file from surviving behind a shorter seed.
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The count is the number of seeds in the set, not of files in the directory, which may hold
    // others.
    std::printf("%s: %zu seeds\n", target.c_str(), seeds.size());
}

// An archive made by the library's writing side from the files given (name,
// content), each added by its own job: compressed entries with real matches.
std::string LibraryArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path work = fs::temp_directory_path() / "arq-make-seeds";
    // Flags of 0 open an existing archive as well as a missing one, so a PACK.ARQ left by an
    // interrupted run would carry its old entries into the new seed. Clearing the directory first
    // makes the result depend on the given files alone.
    fs::remove_all(work);
    fs::create_directories(work);
    // The stream closes at the end of each turn, so every source file is complete on disk before
    // the library reads it.
    for (const auto& [name, content] : files) {
        std::ofstream out(work / name, std::ios::binary);
        out << content;
    }
    std::string archive = (work / "PACK.ARQ").string();
    arq::ArqInit();
    if (arq::ArqOpen(archive.data(), 0) != arq::ARQ_OK) std::abort();
    for (const auto& file : files)
        if (arq::ArqAddFileJob((work / file.first).c_str()) != arq::ARQ_OK) std::abort();
    // The jobs queued above are carried out by the execute pass and committed by the close; the ||
    // skips the close when the pass fails. The archive may be read back only after both have
    // succeeded.
    if (arq::ArqExecute() != arq::ARQ_OK || arq::ArqClose() != arq::ARQ_OK) std::abort();
    arq::ArqShutdown();
    std::ifstream in(work / "PACK.ARQ", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(work);
    return bytes;
}

// The number after the word runs from 0 to 6 and starts again, so the text repeats every seven
// lines and gives the encoder long matches. Lines("alpha", 40) is 40 lines of 8 bytes, 320 in all,
// with a period of 56 bytes. A count of 0 gives an empty string.
std::string Lines(const std::string& word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i % 7) + "\n";
    return text;
}

// The entry is taken by value, so the caller's own copy keeps its host.
BuilderEntry WithHost(BuilderEntry entry, uint8_t host) {
    entry.hostSystem = host;
    return entry;
}

Seeds HeaderSeeds() {
    BuilderEntry tooNew = StoredEntry("NEW.TXT", "needs 3.2");
    // One above 0x31, the version the rewrite target takes as this library's own.
    tooNew.versionNeeded = 0x32;
    BuilderEntry extra = WithHost(StoredEntry("dir/lower.txt", "kept case"), 3);
    extra.extra = "XYZ";
    // The explicit length of 3 is needed: built from the literal alone, the string would end at
    // the NUL and the name would be just "A".
    BuilderEntry nul = StoredEntry(std::string("A\0B", 3), "nul");
    BuilderEntry longest = StoredEntry(std::string(254, 'L'), "254");
    BuilderEntry tooLong = StoredEntry("SHORT", "255");
    // Only the length field is changed: the name still has 5 bytes while the header claims 255.
    // The entry before it is the opposite case, a name that really is 254 bytes long.
    tooLong.nameLength = 255;
    BuilderEntry past = StoredEntry("PAST.BIN", "data");
    // The header claims 1000 bytes of data where only 4 follow, so the entry reaches beyond the
    // end of the archive.
    past.compressedSize = 1000;
    std::string two = EntryBytes(StoredEntry("A.TXT", "alpha")) +
                      EntryBytes(CompressedEntry("DIR/B.TXT", "bravo bravo"));
    return {
        {"empty", ""},
        {"stored_two", two + EndMarker()},
        {"no_end_marker", two},
        {"host3_extra", BuildArchive({extra})},
        {"version_too_new", BuildArchive({StoredEntry("OLD.TXT", "old"), tooNew})},
        {"name_with_nul", BuildArchive({nul})},
        {"name_254", BuildArchive({longest})},
        {"name_length_255", BuildArchive({tooLong})},
        {"size_past_end", BuildArchive({past})},
        {"cut_in_fixed_block", two.substr(0, two.size() - 20)},
        {"zero_padding", two + std::string(60, '\0')},
    };
}

// A seed is the pattern, one NUL, then the name to match, so neither part may hold a NUL of its
// own. The separator is built as a one-character string because appending the literal "\0" would
// add nothing.
Seeds PatternSeeds() {
    auto seed = [](const std::string& pattern, const std::string& name) {
        return pattern + std::string(1, '\0') + name;
    };
    // In high_bytes the order of the range depends on how bytes are compared. Unsigned, \xE0 is
    // 224 and lies above 'z' at 122, so the range is reversed; signed, it is -32, and \xF0 at -16
    // falls inside. A hex escape swallows every hex digit after it, so the character that follows
    // one here must not be a hex digit.
    return {
        {"star_dot_star", seed("*.*", "README")},
        {"first_dot", seed("*.TXT", "A.B.TXT")},
        {"one_uses_star", seed("*?X", "ABX")},
        {"plus", seed("A+", "A")},
        {"range", seed("[A-C]X", "BX")},
        {"negated_range", seed("[!A-C]X", "DX")},
        {"star_class", seed("*[AB]C", "XAC")},
        {"lower_case", seed("ab", "AB")},
        {"open_range", seed("[A-", "A")},
        {"open_class", seed("[AB", "A")},
        {"empty_class", seed("[]", "X")},
        {"escapes", seed("C:\\DIR\\*.*", "C:\\DIR\\X")},
        {"trailing_escape", seed("ABC\\", "ABC")},
        {"high_bytes", seed("[\xE0-z]*", "\xF0Z")},
        {"range_to_bracket", seed("[A-]X]", "]X")},
        // Shell-style patterns: backtracking, quoting, ']' first in a class.
        {"shell_backtrack", seed("*ab*ab.c", "abxabab.c")},
        {"shell_quoted", seed("libstdc\\+\\+6/\\*", "libstdc++6/*")},
        {"shell_bracket_first", seed("[]a-c]*[!]]", "]bx")},
    };
}

Seeds RewriteSeeds() {
    BuilderEntry secret = CompressedEntry("S/SECRET.TXT", "scrambled text, scrambled text");
    // The password has to equal PASSWORD in the rewrite target, whose sessions set that one.
    arq::testing::Scramble(secret, "pw");
    BuilderEntry badCrc = StoredEntry("BAD.BIN", "crc is wrong");
    // The data stays intact and only the recorded CRC is wrong. The rewrite target compares each
    // copied entry's test result with the old one, so a copy must keep the mismatch too.
    badCrc.entryCrc = 0x12345678;
    BuilderEntry past = StoredEntry("B.TXT", "data");
    past.compressedSize = 500;
    return {
        {"empty", ""},
        {"library_made",
         LibraryArchive({{"ALPHA.TXT", Lines("alpha", 40)}, {"BRAVO.DAT", Lines("bravo", 90)}})},
        {"has_new_txt",
         BuildArchive({StoredEntry("new.txt", "old new"), StoredEntry("C.TXT", "c")})},
        {"two_of_one_name",
         BuildArchive({StoredEntry("SAME.TXT", "one"), StoredEntry("SAME.TXT", "two")})},
        {"scrambled", BuildArchive({StoredEntry("B/BOOK.TXT", "book"), secret})},
        {"bad_crc_kept", BuildArchive({badCrc, StoredEntry("D.DAT", "d")})},
        {"no_end_marker",
         EntryBytes(StoredEntry("A.TXT", "a")) + EntryBytes(StoredEntry("B", "b"))},
        {"size_past_end", BuildArchive({StoredEntry("A.TXT", "a"), past})},
        {"host3_lower", BuildArchive({WithHost(StoredEntry("b/lower.txt", "lower"), 3)})},
        {"read_only_target_and_dat",
         BuildArchive({StoredEntry("A.TXT", "over a read-only file"), StoredEntry("C.DAT", "c"),
                       CompressedEntry("D.TXT", Lines("delta", 5))})},
    };
}

Seeds LauncherSeeds() {
    const std::string installer = "#!/bin/sh\necho installing\n";
    BuilderEntry readOnly = StoredEntry("README.TXT", "read-only first");
    // In octal this is 0100444, a regular file with read permission for all and write permission
    // for none. The seed read_only_then_again follows it with a second README.TXT, so the name
    // comes up again after the read-only entry.
    readOnly.fileMode = 0x8124;
    return {
        {"empty", ""},
        {"library_made",
         LibraryArchive({{"SETUP.EXE", installer}, {"README.TXT", Lines("read", 30)}})},
        {"installer_in_directory",
         BuildArchive({StoredEntry("BIN/SETUP.EXE", installer), StoredEntry("DOC/A.TXT", "a")})},
        {"no_installer", BuildArchive({CompressedEntry("README.TXT", "no installer here")})},
        {"climbing_installer", BuildArchive({StoredEntry("../SETUP.EXE", installer)})},
        {"lower_case_installer", BuildArchive({WithHost(StoredEntry("setup.exe", installer), 3)})},
        {"read_only_then_again", BuildArchive({readOnly, StoredEntry("README.TXT", "second"),
                                               StoredEntry("SETUP.EXE", installer)})},
        {"no_end_marker", EntryBytes(StoredEntry("SETUP.EXE", installer))},
    };
}

// Arguments separated by NUL bytes.
std::string Arguments(const std::vector<std::string>& arguments) {
    std::string bytes;
    // The NUL goes before every argument but the first, so an empty last argument still shows:
    // {"list", ""} becomes 5 bytes ending in NUL, while {"list"} alone would be 4.
    for (size_t i = 0; i < arguments.size(); ++i)
        bytes += (i > 0 ? std::string(1, '\0') : "") + arguments[i];
    return bytes;
}

Seeds CommandLineSeeds() {
    return {
        {"list", Arguments({"list", "pack.arq"})},
        {"list_json_quiet", Arguments({"-q", "l", "--json", "pack"})},
        {"extract_dir_patterns", Arguments({"x", "-dout", "pack.arq", "docs/*.txt", "--flat"})},
        {"extract_paths", Arguments({"extract", "--flat", "--paths", "-d", "out", "pack"})},
        {"create_force_password_file",
         Arguments({"create", "--force", "--password-file=pw.txt", "new.arq", "a", "b"})},
        {"add_directory_temp",
         Arguments({"a", "-C", "src", "-t", "/tmp", "--keep-paths", "p", "x"})},
        {"delete_without_names", Arguments({"delete", "pack.arq"})},
        {"password_inline", Arguments({"test", "-psecret", "pack.arq"})},
        {"password_twice", Arguments({"test", "-p", "--password-env", "PW", "pack.arq"})},
        {"options_ended", Arguments({"x", "--", "-pack.arq", "-d"})},
        {"help_and_version", Arguments({"--version", "-h"})},
        {"quiet_and_verbose", Arguments({"-q", "test", "-v", "pack"})},
        {"misplaced_option", Arguments({"list", "--force", "pack"})},
        {"empty_archive_name", Arguments({"list", ""})},
    };
}

// Sink for CompressEntry: the context is the string being built, and each chunk goes behind what
// it already holds, here the four size bytes.
void AppendTo(void* context, const uint8_t* bytes, uint32_t count) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

// The decoder's input: the claimed size (little-endian), then a stream of
// each compression level, of a source long enough for several blocks (so
// every level's way of choosing matches shows) and short of the target's
// 128 KiB cap.
Seeds DecoderSeeds() {
    std::string source;
    const char* words[] = {"archive ", "entry ", "window ", "match ", "literal ",
                           "block ",   "code ",  "length ", "\n",     "position "};
    // A fixed start value and unsigned arithmetic, which wraps at 32 bits, give the same text on
    // every run. The picks use shifted bits because the lowest bits of such a generator repeat
    // after a few steps.
    uint32_t x = 12345;
    // The last turn adds at most 10 bytes, a 9-byte word and a letter, so the source ends between
    // 90000 and 90009 bytes.
    while (source.size() < 90000) {
        x = x * 1103515245u + 12345u;
        source += words[(x >> 16) % 10];
        if ((x >> 8) % 7 == 0) source += static_cast<char>('A' + (x >> 20) % 26);
    }
    if (arq::CrcBuildTable() != arq::ARQ_OK) std::abort();
    arq::Encoder* encoder = arq::CreateEncoder();
    if (encoder == nullptr) std::abort();
    Seeds seeds;
    for (uint8_t level = arq::FASTEST_LEVEL; level <= arq::SMALLEST_LEVEL; ++level) {
        std::string stream;
        // Lowest byte first: a size of 90000, 0x15F90, is written as 90 5F 01 00.
        for (int k = 0; k < 4; ++k) stream += static_cast<char>((source.size() >> (8 * k)) & 0xFF);
        // Made anew for each level so that reading starts at offset 0 again.
        arq::MemorySource from{reinterpret_cast<const uint8_t*>(source.data()),
                               static_cast<uint32_t>(source.size()), 0};
        arq::EntryRecord entry{};
        encoder->level = level;
        // One encoder serves all levels, so both flags are set again before each run; a value left
        // from the previous level would otherwise carry over.
        encoder->blocks.output.unpackable = false;
        encoder->blocks.output.scrambling = false;
        // An unpackable result counts as a failure even when the call returns ARQ_OK, because such
        // a stream need not decode back to the source.
        if (arq::CompressEntry(*encoder, arq::ByteSource{arq::ReadFromMemory, &from},
                               arq::ByteSink{AppendTo, &stream}, &entry) != arq::ARQ_OK ||
            encoder->blocks.output.unpackable)
            std::abort();
        seeds.push_back({"level_" + std::to_string(level), stream});
    }
    arq::DestroyEncoder(encoder);
    return seeds;
}

}  // namespace

Seeds ReaderSeeds() {
    BuilderEntry secret = CompressedEntry("s/secret.txt", "scrambled text, scrambled text");
    arq::testing::Scramble(secret, "pw");
    BuilderEntry otherPassword = StoredEntry("other.txt", "not this password");
    // Scrambled with a different password than the entry before it, so no single password suits
    // both.
    arq::testing::Scramble(otherPassword, "other");
    BuilderEntry badCrc = StoredEntry("bad.bin", "crc is wrong");
    badCrc.entryCrc = 0x12345678;
    BuilderEntry past = CompressedEntry("past.txt", "data data data");
    past.compressedSize = 5000;
    BuilderEntry method = StoredEntry("method.bin", "method 9");
    method.method = 9;
    BuilderEntry twoSizes = StoredEntry("sizes.bin", "four");
    // The stored data is 4 bytes long but the header gives an original size of 3, so the two sizes
    // of an uncompressed entry disagree.
    twoSizes.originalSize = 3;
    std::string two = EntryBytes(StoredEntry("a.txt", "alpha")) +
                      EntryBytes(CompressedEntry("dir/b.txt", "bravo bravo"));
    return {
        {"empty", ""},
        {"two", two + EndMarker()},
        {"no_end_marker", two},
        {"zero_padding", two + std::string(60, '\0')},
        {"scrambled", BuildArchive({secret, otherPassword})},
        {"bad_crc", BuildArchive({badCrc, StoredEntry("after.txt", "after")})},
        {"past_end", BuildArchive({past})},
        {"method_and_sizes", BuildArchive({method, twoSizes})},
        {"library_made",
         LibraryArchive({{"TEXT.TXT", Lines("the reader reads", 400)}, {"SMALL.TXT", "small"}})},
    };
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEEDS-DIRECTORY\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // Each set is built completely before WriteSet touches its directory. If a builder aborts,
    // that set's files stay as they were, while the sets written before it are already replaced.
    WriteSet(root, "fuzz_decoder", DecoderSeeds());
    WriteSet(root, "fuzz_header", HeaderSeeds());
    WriteSet(root, "fuzz_pattern", PatternSeeds());
    WriteSet(root, "fuzz_rewrite", RewriteSeeds());
    WriteSet(root, "fuzz_launcher", LauncherSeeds());
    WriteSet(root, "fuzz_command_line", CommandLineSeeds());
    WriteSet(root, "fuzz_reader", ReaderSeeds());
    return 0;
}
