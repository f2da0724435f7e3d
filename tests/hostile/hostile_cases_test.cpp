// Hostile archives as one table: each case is an archive, what the test
// directory holds before (links, a directory in a target's place), the job,
// and what the extraction must give: the pass's result, the entry events in
// order, and every file afterwards below the test directory. Whatever a case
// gives, nothing lands outside the destination, no temporary file stays and
// the archive is left as it was (unless the case says otherwise).
//
// The links cover a target that is a link to a file, to a directory or to
// nothing: the link itself gives way, nothing is written where it led.
//
// On POSIX the DOS device names (CON, NUL, COM1, AUX) are ordinary names:
// they are extracted as plain files; on Windows they are refused. Bytes above
// 0x7F are kept as they are in the file name (only ASCII letters are
// upper-cased); a control character in the part written is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::BuildArchive;
using testing::BuilderEntry;
using testing::CompressedEntry;
using testing::EndMarker;
using testing::EntryBytes;
using testing::StoredEntry;
using Files = std::map<std::string, std::string>;  // path below the test directory -> bytes

constexpr uint16_t FLAT = ARQ_OPEN_READ_ONLY;
constexpr uint16_t KEEP_PATHS = ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE;
constexpr const char* LINK = "(link)";  // what a symbolic link stands for in Files

// What the test directory holds before the pass.
enum class Setup {
    none,
    linksInDestination,     // OUT/LINK and OUT/SUB/DEEP lead to OUTSIDE
    targetIsLink,           // OUT/T.TXT leads to OUTSIDE/VICTIM.TXT
    targetIsDirectory,      // OUT/T.TXT is a directory holding INSIDE.TXT
    targetIsDirectoryLink,  // OUT/T.TXT leads to the directory OUTSIDE
    targetIsDanglingLink,   // OUT/T.TXT leads to OUTSIDE/NOWHERE.TXT, which is not there
};

struct Expect {
    int16_t execute;
    std::vector<std::string> events;  // "done NAME", "failed NAME CODE", "skipped NAME REASON"
    Files files;                      // besides PACK.ARQ, which stays unless listed here
};

struct HostileCase {
    std::string what;
    std::string archive;
    uint16_t flags;
    Expect expect;
    Setup setup = Setup::none;
    std::string pattern = "*";
    std::string destination = "OUT";
    bool archiveStays = true;  // false: an empty archive file, which the close removes
};

const std::string EVIL = "evil";

// A stored entry named name holding "evil"; extracted flat it is
// OUT/<file-name part>, with stored paths OUT/<name>.
std::string Evil(const std::string& name) {
    return BuildArchive({StoredEntry(name, EVIL)});
}

// A refused name fails its entry (the event carries the code saying why);
// the pass goes on and ends in ARQ_FAILED.
Expect Refused(const std::string& name, int16_t code) {
    return {ARQ_FAILED, {"failed " + name + " " + std::to_string(code)}, {}};
}

#ifdef _WIN32
constexpr int16_t DEVICE = ARQ_NAME_DEVICE;
#else
constexpr int16_t DEVICE = ARQ_OK;
#endif

// Data that would run past the end of the archive leaves no way to the next
// header: the entry fails and the pass ends with the code.
Expect PastTheEnd(const std::string& name) {
    return {ARQ_BAD_HEADER, {"failed " + name + " -6"}, {}};
}

Expect Extracted(const std::string& name, const std::string& file,
                 const std::string& content = EVIL) {
    return {ARQ_OK, {"done " + name}, {{"OUT/" + file, content}}};
}

// A header the reader refuses ends the pass before any entry event.
Expect Unreadable() {
    return {ARQ_BAD_HEADER, {}, {}};
}

// Names: climbing out, absolute, with a drive, empty or dot-only parts. Each
// is refused where it would be used; its file-name part alone is safe.
void AddNameCases(std::vector<HostileCase>& cases) {
    constexpr int16_t OK = ARQ_OK;
    constexpr int16_t OUTSIDE = ARQ_NAME_OUTSIDE;
    constexpr int16_t ROOT = ARQ_NAME_ABSOLUTE;
    constexpr int16_t DRIVE = ARQ_NAME_DRIVE;
    constexpr int16_t EMPTY = ARQ_NAME_EMPTY_PART;
    constexpr int16_t CONTROL = ARQ_NAME_CONTROL;
    struct Name {
        std::string stored;  // the name bytes in the archive
        std::string local;   // as the events report it
        std::string part;    // its file-name part
        int16_t keepCode;    // with stored paths: ARQ_OK (extracted) or why refused
        int16_t flatCode;    // the same without
    };
    const Name names[] = {
        {"../EVIL.TXT", "..\\EVIL.TXT", "EVIL.TXT", OUTSIDE, OK},
        {"..\\EVIL.TXT", "..\\EVIL.TXT", "EVIL.TXT", OUTSIDE, OK},
        {"DIR/../../EVIL.TXT", "DIR\\..\\..\\EVIL.TXT", "EVIL.TXT", OUTSIDE, OK},
        {"DIR/./EVIL.TXT", "DIR\\.\\EVIL.TXT", "EVIL.TXT", EMPTY, OK},
        {"DIR/.. /EVIL.TXT", "DIR\\.. \\EVIL.TXT", "EVIL.TXT", OUTSIDE, OK},
        {"DIR//EVIL.TXT", "DIR\\\\EVIL.TXT", "EVIL.TXT", EMPTY, OK},
        {"/TMP/EVIL.TXT", "\\TMP\\EVIL.TXT", "EVIL.TXT", ROOT, OK},
        {"\\EVIL.TXT", "\\EVIL.TXT", "EVIL.TXT", ROOT, OK},
        {"C:/EVIL.TXT", "C:\\EVIL.TXT", "EVIL.TXT", DRIVE, OK},
        {"C:EVIL.TXT", "C:EVIL.TXT", "EVIL.TXT", DRIVE, OK},
        {"c:\\windows\\evil.txt", "C:\\WINDOWS\\EVIL.TXT", "EVIL.TXT", DRIVE, OK},
        {"..", "..", "", OUTSIDE, OUTSIDE},
        {"...", "...", "", OUTSIDE, OUTSIDE},
        {"DIR/", "DIR\\", "", EMPTY, EMPTY},
        {"DIR/..", "DIR\\..", "", OUTSIDE, OUTSIDE},
        // A ".." outranks what else is wrong with the name.
        {"A\x01/../EVIL.TXT", "A\x01\\..\\EVIL.TXT", "EVIL.TXT", OUTSIDE, OK},
        {"C:", "C:", "", DRIVE, EMPTY},
        {"SUB/OK.TXT", "SUB\\OK.TXT", "OK.TXT", OK, OK},
        // Device names of DOS are plain names here, devices on Windows.
        {"CON", "CON", "CON", DEVICE, DEVICE},
        {"nul", "NUL", "NUL", DEVICE, DEVICE},
        {"COM1", "COM1", "COM1", DEVICE, DEVICE},
        {"DEV/AUX", "DEV\\AUX", "AUX", DEVICE, DEVICE},
        {"CON.TXT", "CON.TXT", "CON.TXT", DEVICE, DEVICE},
        // High bytes stay as they are; control characters are refused where
        // they would be written.
        {"\xE9t\xE9.txt", "\xE9T\xE9.TXT", "\xE9T\xE9.TXT", OK, OK},
        {"A\x01\x1F\x7F.TXT", "A\x01\x1F\x7F.TXT", "A\x01\x1F\x7F.TXT", CONTROL, CONTROL},
        {"LINE\nBREAK", "LINE\nBREAK", "LINE\nBREAK", CONTROL, CONTROL},
        {"ESC\x1B/OK.TXT", "ESC\x1B\\OK.TXT", "OK.TXT", CONTROL, OK},
        {"DEL\x7F", "DEL\x7F", "DEL\x7F", CONTROL, CONTROL},
    };
    for (const Name& n : names) {
        for (bool keep : {false, true}) {
            int16_t code = keep ? n.keepCode : n.flatCode;
            std::string file = keep ? n.local : n.part;
            for (char& c : file)
                if (c == '\\') c = '/';
            cases.push_back({"name '" + n.stored + "'" + (keep ? " with paths" : " flat"),
                             Evil(n.stored), keep ? KEEP_PATHS : FLAT,
                             code != OK ? Refused(n.local, code) : Extracted(n.local, file)});
        }
    }

    // Names of 254 characters are the longest a header holds; 255 is a
    // damaged header. A destination that makes the target longer than the
    // host's limit (268 characters on Windows) refuses the entry and writes
    // nothing.
    const std::string longest(254, 'L');
    cases.push_back({"name of 254 characters", Evil(longest), FLAT, Extracted(longest, longest)});
    cases.push_back({"name of 254 characters with paths", Evil(longest), KEEP_PATHS,
                     Extracted(longest, longest)});
    cases.push_back({"name of 255 characters", Evil(std::string(255, 'L')), FLAT, Unreadable()});
    HostileCase deep{"name of 254 characters in a deep destination",
                     Evil(longest),
                     FLAT,
                     {ARQ_FAILED, {"failed " + longest + " -14"}, {}}};
    deep.destination = "OUT";
    while (deep.destination.size() + 1 + longest.size() <= ARQ_MAX_FULL_PATH)
        deep.destination += "/" + std::string(100, 'D');
    cases.push_back(deep);
    cases.push_back({"name of 255 characters with paths", Evil(std::string(255, 'L')), KEEP_PATHS,
                     Unreadable()});
    cases.push_back({"NUL in a name", Evil(std::string("A\0B.TXT", 7)), FLAT, Unreadable()});
    cases.push_back(
        {"NUL at the end of a name", Evil(std::string("AB.TXT\0", 7)), FLAT, Unreadable()});
    cases.push_back({"NUL in a name with paths", Evil(std::string("DIR/\0/B.TXT", 11)), KEEP_PATHS,
                     Unreadable()});
}

// Sizes pointing past the end of the file end the pass, whether the entry
// is extracted or passed over by the job; a stored entry's two sizes differ.
void AddSizeCases(std::vector<HostileCase>& cases) {
    const uint32_t sizes[] = {1000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
    for (uint32_t size : sizes) {
        for (bool compressed : {false, true}) {
            BuilderEntry entry = compressed ? CompressedEntry("A.TXT", "abcdefgh")
                                            : StoredEntry("A.TXT", "abcdefgh");
            entry.compressedSize = size;
            if (!compressed) entry.originalSize = size;
            std::string archive = BuildArchive({entry, StoredEntry("B.TXT", "b")});
            std::string what = std::string(compressed ? "compressed" : "stored") + " size " +
                               std::to_string(size) + " past the end";
            cases.push_back({what, archive, FLAT, PastTheEnd("A.TXT")});
            HostileCase passedOver{what + ", passed over", archive, FLAT, Unreadable()};
            passedOver.pattern = "NONE";
            cases.push_back(passedOver);
        }
    }
    BuilderEntry unequal = StoredEntry("A.TXT", "abcdefgh");
    unequal.originalSize = 4;
    cases.push_back({"stored entry with two sizes", BuildArchive({unequal}), FLAT,
                     Refused("A.TXT", ARQ_SIZE_MISMATCH)});

    // An original size of 4 GiB on a stream of four literals: the stream
    // runs out of bits at once (or, on a disk with less room, the entry
    // does not fit). Nothing is written either way.
    BuilderEntry big = CompressedEntry("BIG.BIN", "tiny");
    big.originalSize = 0xFFFFFFFFu;
    const bool room = fs::space(fs::temp_directory_path()).available > 0xFFFFFFFFull;
    cases.push_back({"original size of 4 GiB on a tiny stream",
                     BuildArchive({big}),
                     FLAT,
                     {ARQ_FAILED, {room ? "failed BIG.BIN -5" : "failed BIG.BIN -33"}, {}}});

    // One block of one match symbol (length 3, position 0) and nothing
    // before it: the match copies from before the entry's first byte. What
    // it gets is the window's start, zeros, never memory an earlier entry
    // (or anything else) left behind; the CRC covers the stored bytes only,
    // so the entry passes.
    BuilderEntry early;
    early.name = "EARLY.BIN";
    early.data = std::string("\x00\x01\x00\x00\x10\x00\x00", 7);
    early.method = 2;
    early.originalSize = 3;
    cases.push_back({"match reaching before the first byte", BuildArchive({early}), FLAT,
                     Extracted("EARLY.BIN", "EARLY.BIN", std::string(3, '\0'))});
    const std::string secret(4096, 'S');
    cases.push_back({"match reaching before the first byte, after another entry",
                     BuildArchive({CompressedEntry("SECRET.TXT", secret), early}),
                     FLAT,
                     {ARQ_OK,
                      {"done SECRET.TXT", "done EARLY.BIN"},
                      {{"OUT/SECRET.TXT", secret}, {"OUT/EARLY.BIN", std::string(3, '\0')}}}});
}

// An archive cut at every offset gives a code or the entries it still holds
// whole: an empty file and a cut right after an entry are ends it accepts.
void AddTruncationCases(std::vector<HostileCase>& cases) {
    const std::string first = EntryBytes(StoredEntry("A.TXT", "alpha alpha"));
    const std::string second = EntryBytes(CompressedEntry("B.TXT", "bravo bravo bravo"));
    const std::string whole = first + second + EndMarker();
    const size_t firstData = first.size() - 11;
    const size_t secondData = first.size() + 41 + 5;  // B.TXT's header ends here
    const Files a = {{"OUT/A.TXT", "alpha alpha"}};
    const Files both = {{"OUT/A.TXT", "alpha alpha"}, {"OUT/B.TXT", "bravo bravo bravo"}};
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        Expect expect;
        if (cut == 0)
            expect = {ARQ_OK, {}, {}};
        else if (cut < firstData)
            expect = Unreadable();
        else if (cut < first.size())
            expect = PastTheEnd("A.TXT");
        else if (cut == first.size())
            expect = {ARQ_OK, {"done A.TXT"}, a};
        else if (cut < secondData)
            expect = {ARQ_BAD_HEADER, {"done A.TXT"}, a};
        else if (cut < first.size() + second.size())
            expect = {ARQ_BAD_HEADER, {"done A.TXT", "failed B.TXT -6"}, a};
        else if (cut == first.size() + second.size() || cut == whole.size())
            expect = {ARQ_OK, {"done A.TXT", "done B.TXT"}, both};
        else
            expect = {ARQ_BAD_HEADER, {"done A.TXT", "done B.TXT"}, both};
        HostileCase c{"cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()),
                      whole.substr(0, cut), FLAT, expect};
        c.archiveStays = cut != 0;
        cases.push_back(c);
    }
}

// Ends of an archive and names met twice.
void AddLayoutCases(std::vector<HostileCase>& cases) {
    const std::string entries =
        EntryBytes(StoredEntry("A.TXT", "alpha")) + EntryBytes(CompressedEntry("B.TXT", "bravo"));
    const Files both = {{"OUT/A.TXT", "alpha"}, {"OUT/B.TXT", "bravo"}};
    cases.push_back(
        {"missing end marker", entries, FLAT, {ARQ_OK, {"done A.TXT", "done B.TXT"}, both}});
    cases.push_back({"zero padding after the end marker",
                     entries + EndMarker() + std::string(215, '\0'),
                     FLAT,
                     {ARQ_OK, {"done A.TXT", "done B.TXT"}, both}});
    // Without an end marker the padding ends the archive as the end of the
    // file does (a launcher's payload is padded so).
    cases.push_back({"zero padding after the last entry, no end marker",
                     entries + std::string(215, '\0'),
                     FLAT,
                     {ARQ_OK, {"done A.TXT", "done B.TXT"}, both}});
    cases.push_back({"two entries of one name",
                     BuildArchive({StoredEntry("SAME.TXT", "one"), StoredEntry("SAME.TXT", "two")}),
                     FLAT,
                     {ARQ_OK, {"done SAME.TXT", "done SAME.TXT"}, {{"OUT/SAME.TXT", "two"}}}});
    BuilderEntry lower = StoredEntry("same.txt", "lower");
    lower.hostSystem = 3;  // keeps the case of its name
    cases.push_back({"two entries whose names differ in case",
                     BuildArchive({lower, StoredEntry("SAME.TXT", "upper")}),
                     FLAT,
                     {ARQ_OK, {"done same.txt", "done SAME.TXT"}, {{"OUT/same.txt", "upper"}}}});
    cases.push_back({"flat names that meet in one file",
                     BuildArchive({StoredEntry("X/F.TXT", "x"), StoredEntry("Y/F.TXT", "y")}),
                     FLAT,
                     {ARQ_OK, {"done X\\F.TXT", "done Y\\F.TXT"}, {{"OUT/F.TXT", "y"}}}});
}

// What the destination holds already: links and a directory in the way, and
// the archive itself.
void AddDestinationCases(std::vector<HostileCase>& cases) {
    const Files links = {{"OUT/LINK", LINK}, {"OUT/SUB/DEEP", LINK}};
    for (const char* name : {"LINK/X.TXT", "SUB/DEEP/X.TXT", "link/x.txt"}) {
        std::string local = name;
        for (char& c : local) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
        HostileCase c{
            std::string("link inside the destination: ") + name,
            Evil(name),
            KEEP_PATHS,
            {ARQ_FAILED, {"failed " + local + " " + std::to_string(ARQ_NAME_THROUGH_LINK)}, links},
            Setup::linksInDestination};
        cases.push_back(c);
    }
    Files flat = links;
    flat["OUT/X.TXT"] = EVIL;
    cases.push_back({"link inside the destination, flat",
                     Evil("LINK/X.TXT"),
                     FLAT,
                     {ARQ_OK, {"done LINK\\X.TXT"}, flat},
                     Setup::linksInDestination});
    cases.push_back(
        {"target that is a link",
         BuildArchive({StoredEntry("T.TXT", "new")}),
         FLAT,
         {ARQ_OK, {"done T.TXT"}, {{"OUT/T.TXT", "new"}, {"OUTSIDE/VICTIM.TXT", "precious"}}},
         Setup::targetIsLink});
    // The link itself gives way to the new file; nothing is written where
    // it led.
    cases.push_back(
        {"target that is a link to a directory",
         BuildArchive({StoredEntry("T.TXT", "new")}),
         FLAT,
         {ARQ_OK, {"done T.TXT"}, {{"OUT/T.TXT", "new"}, {"OUTSIDE/VICTIM.TXT", "precious"}}},
         Setup::targetIsDirectoryLink});
    cases.push_back({"target that is a link leading nowhere",
                     BuildArchive({StoredEntry("T.TXT", "new")}),
                     FLAT,
                     {ARQ_OK, {"done T.TXT"}, {{"OUT/T.TXT", "new"}}},
                     Setup::targetIsDanglingLink});
    cases.push_back({"target that is a directory",
                     BuildArchive({StoredEntry("T.TXT", "new"), StoredEntry("U.TXT", "u")}),
                     FLAT,
                     {ARQ_FAILED,
                      {"failed T.TXT -1", "done U.TXT"},
                      {{"OUT/T.TXT/INSIDE.TXT", "inside"}, {"OUT/U.TXT", "u"}}},
                     Setup::targetIsDirectory});
    const std::string own =
        BuildArchive({StoredEntry("FIRST.TXT", "first"), StoredEntry("PACK.ARQ", "not an archive"),
                      StoredEntry("AFTER.TXT", "after")});
    HostileCase self{
        "archive that is its own target",
        own,
        FLAT,
        {ARQ_OK,
         {"done FIRST.TXT", "done PACK.ARQ", "done AFTER.TXT"},
         {{"FIRST.TXT", "first"}, {"PACK.ARQ", "not an archive"}, {"AFTER.TXT", "after"}}}};
    self.destination = ".";
    cases.push_back(self);
    HostileCase selfWithPaths = self;
    selfWithPaths.what = "archive that is its own target, with paths";
    selfWithPaths.flags = KEEP_PATHS;
    cases.push_back(selfWithPaths);
}

std::vector<HostileCase> Cases() {
    std::vector<HostileCase> cases;
    AddNameCases(cases);
    AddSizeCases(cases);
    AddTruncationCases(cases);
    AddLayoutCases(cases);
    AddDestinationCases(cases);
    return cases;
}

void Prepare(Setup setup, const fs::path& dir) {
    switch (setup) {
        case Setup::none:
            return;
        case Setup::linksInDestination:
            fs::create_directories(dir / "OUT" / "SUB");
            fs::create_directories(dir / "OUTSIDE");
            fs::create_directory_symlink(dir / "OUTSIDE", dir / "OUT" / "LINK");
            fs::create_directory_symlink(dir / "OUTSIDE", dir / "OUT" / "SUB" / "DEEP");
            return;
        case Setup::targetIsLink:
            fs::create_directories(dir / "OUT");
            fs::create_directories(dir / "OUTSIDE");
            testing::WriteFileBytes(dir / "OUTSIDE" / "VICTIM.TXT", "precious");
            fs::create_symlink(dir / "OUTSIDE" / "VICTIM.TXT", dir / "OUT" / "T.TXT");
            return;
        case Setup::targetIsDirectoryLink:
        case Setup::targetIsDanglingLink: {
            fs::create_directories(dir / "OUT");
            fs::create_directories(dir / "OUTSIDE");
            bool toDirectory = setup == Setup::targetIsDirectoryLink;
            if (toDirectory) testing::WriteFileBytes(dir / "OUTSIDE" / "VICTIM.TXT", "precious");
            fs::path to = toDirectory ? dir / "OUTSIDE" : dir / "OUTSIDE" / "NOWHERE.TXT";
            if (toDirectory)
                fs::create_directory_symlink(to, dir / "OUT" / "T.TXT");
            else
                fs::create_symlink(to, dir / "OUT" / "T.TXT");
            return;
        }
        case Setup::targetIsDirectory:
            fs::create_directories(dir / "OUT" / "T.TXT");
            testing::WriteFileBytes(dir / "OUT" / "T.TXT" / "INSIDE.TXT", "inside");
            return;
    }
}

// Every file and link below dir (directories only through what they hold).
Files Everything(const fs::path& dir) {
    Files files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        std::string name = it->path().lexically_relative(dir).generic_string();
        if (it->is_symlink())
            files[name] = LINK;
        else if (it->is_regular_file())
            files[name] = testing::ReadFileBytes(it->path());
    }
    return files;
}

std::string Describe(const testing::Event& e) {
    switch (e.event) {
        case ARQ_EVENT_ENTRY_DONE:
            return "done " + e.name;
        case ARQ_EVENT_ENTRY_FAILED:
            return "failed " + e.name + " " + std::to_string(e.result);
        case ARQ_EVENT_ENTRY_SKIPPED:
            return "skipped " + e.name + " " + std::to_string(e.reason);
        default:
            return "";
    }
}

TEST(HostileCases, EachGivesWhatTheTableSays) {
    const std::vector<HostileCase> cases = Cases();
    std::printf("%zu hostile cases\n", cases.size());  // how much the table holds
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        Prepare(c.setup, dir.path());
        testing::SessionRun run = testing::Extract(c.archive, c.flags, {c.pattern}, c.destination);
        EXPECT_EQ(run.open, ARQ_OK);
        EXPECT_EQ(run.execute, c.expect.execute);
        std::vector<std::string> events;
        for (const testing::Event& e : run.events)
            if (!Describe(e).empty()) events.push_back(Describe(e));
        EXPECT_EQ(events, c.expect.events);

        Files expected = c.expect.files;
        if (c.archiveStays && expected.count("PACK.ARQ") == 0) expected["PACK.ARQ"] = c.archive;
        // Everything below the test directory: so nothing landed outside the
        // destination and no temporary file stayed.
        EXPECT_EQ(Everything(dir.path()), expected);
    }
}

}  // namespace
}  // namespace arq
