// Sessions opened with ARQ_OPEN_KEEP_CASE: names stored in their own case as
// case-keeping entries, compared exactly with each other when an add
// replaces or a delete drops, and looked up exactly when extracted; also
// ARQ_OPEN_LOWER_CASE, ARQ_OPEN_HIDDEN and the add filter.
#include <arq.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::FilesBelow;
using testing::StoredEntry;
using testing::TempDir;
using Files = std::vector<std::string>;

constexpr uint16_t KEEP = ARQ_OPEN_KEEP_CASE | ARQ_OPEN_RECURSE;

struct Listed {
    std::string name;
    uint16_t host;
    bool operator==(const Listed&) const = default;
};

void Collect(const ArqEntryInfo* entry, void* context) {
    static_cast<std::vector<Listed>*>(context)->push_back({entry->name, entry->hostSystem});
}

std::vector<Listed> ListPack() {
    std::vector<Listed> listed;
    ArqInit();
    EXPECT_EQ(ArqOpen("pack.arq", ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqListEntries(Collect, &listed), ARQ_OK);
    ArqClose();
    ArqShutdown();
    return listed;
}

// One writable session on pack.arq: add jobs for adds, delete jobs for deletes.
int16_t Write(uint16_t flags, const std::vector<std::string>& adds,
              const std::vector<std::string>& deletes = {}, ArqAddFilter filter = nullptr) {
    ArqInit();
    int16_t result = ArqOpen("pack.arq", flags);
    if (result == ARQ_OK) {
        ArqSetAddFilter(filter, nullptr);
        for (const std::string& a : adds) EXPECT_EQ(ArqAddFileJob(a.c_str()), ARQ_OK);
        for (const std::string& d : deletes) EXPECT_EQ(ArqAddDeleteJob(d.c_str()), ARQ_OK);
        result = ArqExecute();
        int16_t closed = ArqClose();
        if (result == ARQ_OK) result = closed;
    }
    ArqShutdown();
    return result;
}

// Two files that differ only in case are two case-keeping entries, each in
// its own spelling; a DOS session refuses the pair, as both names would be one.
TEST(CaseKeeping, NamesKeepTheirCase) {
    TempDir dir;
    dir.Write("Src/a.h", "lower");
    dir.Write("Src/A.h", "upper");
    dir.Write("Src/.hidden", "dot");
    ASSERT_EQ(Write(KEEP, {"Src\\*"}), ARQ_OK);
    EXPECT_EQ(ListPack(), (std::vector<Listed>{{"Src\\A.h", 3}, {"Src\\a.h", 3}}));

    std::filesystem::remove(dir.path() / "pack.arq");
    EXPECT_NE(Write(ARQ_OPEN_RECURSE, {"Src\\*"}), ARQ_OK);
}

// The name ArqStoredName predicts is the one the add stores.
TEST(CaseKeeping, StoredNamePrediction) {
    TempDir dir;
    dir.Write("Src/Mixed.Txt", "m");
    char name[300];
    ASSERT_EQ(ArqStoredName("Src\\Mixed.Txt", nullptr, KEEP, name, sizeof name), ARQ_OK);
    EXPECT_EQ(std::string(name), "Src\\Mixed.Txt");
    ASSERT_EQ(ArqStoredName("Src\\Mixed.Txt", nullptr, ARQ_OPEN_RECURSE, name, sizeof name),
              ARQ_OK);
    EXPECT_EQ(std::string(name), "SRC\\MIXED.TXT");
}

// The spelled full path applies "." and ".." to the text, keeps the case
// given and resolves no link; what does not fit is refused.
TEST(CaseKeeping, SpelledFullPath) {
    TempDir dir;
    std::filesystem::create_directory_symlink("/", dir.path() / "Up");
    char* current = CurrentDirectory(nullptr, 300);
    ASSERT_NE(current, nullptr);
    const std::string here = current;
    MemFree(current);
    struct Case {
        std::string path;
        std::string full;  // empty: refused
    };
    const Case cases[] = {
        {"Src\\a.h", here + "\\Src\\a.h"}, {"./Up/../B/./c.H", here + "\\B\\c.H"},
        {"Up\\x", here + "\\Up\\x"},       {"\\Abs\\..\\..\\Root", "C:\\Root"},
        {"c:/One//Two", "C:\\One\\Two"},   {std::string(ARQ_MAX_FULL_PATH + 1, 'x'), ""},
    };
    for (const Case& c : cases) {
        char* full = SpelledFullPath(c.path.c_str());
        EXPECT_EQ(full != nullptr ? std::string(full) : std::string(), c.full) << c.path;
        MemFree(full);
    }
}

// An add replaces only the entry of exactly its name, and a delete drops only
// the entries its pattern names in their case; against an upper-case entry
// both still ignore case.
TEST(CaseKeeping, ReplaceAndDeleteCompareExactly) {
    TempDir dir;
    dir.Write("a.h", "lower");
    dir.Write("A.h", "upper");
    ASSERT_EQ(Write(KEEP, {"*"}), ARQ_OK);
    dir.Write("a.h", "lower, changed");
    ASSERT_EQ(Write(KEEP, {"a.h"}), ARQ_OK);
    EXPECT_EQ(ListPack(), (std::vector<Listed>{{"a.h", 3}, {"A.h", 3}}));

    ASSERT_EQ(Write(KEEP, {}, {"A.*"}), ARQ_OK);
    EXPECT_EQ(ListPack(), (std::vector<Listed>{{"a.h", 3}}));

    testing::WriteFileBytes("pack.arq", testing::BuildArchive({StoredEntry("B.TXT", "dos")}));
    dir.Write("b.txt", "new");
    ASSERT_EQ(Write(KEEP, {"b.txt"}), ARQ_OK);
    EXPECT_EQ(ListPack(), (std::vector<Listed>{{"b.txt", 3}}));
}

// Extraction writes each case-keeping entry to the file of exactly its name,
// replacing that one only; upper-case entries are lower-cased on request.
TEST(CaseKeeping, ExtractionLooksUpExactly) {
    TempDir dir;
    testing::BuilderEntry lower = StoredEntry("inc/a.h", "lower");
    testing::BuilderEntry upper = StoredEntry("inc/A.h", "upper");
    lower.hostSystem = upper.hostSystem = 3;
    std::string archive = testing::BuildArchive({lower, upper});
    dir.Write("out/inc/a.h", "old lower");
    EXPECT_EQ(testing::Extract(archive, ARQ_OPEN_READ_ONLY | KEEP, {"*"}, "out").execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("out"), (Files{"inc/A.h", "inc/a.h"}));
    EXPECT_EQ(dir.Read("out/inc/a.h"), "lower");
    EXPECT_EQ(dir.Read("out/inc/A.h"), "upper");

    // A pattern selects case-keeping entries in its own case.
    EXPECT_EQ(testing::Extract(archive, ARQ_OPEN_READ_ONLY | KEEP, {"A.h"}, "one").execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("one"), (Files{"inc/A.h"}));  // a destination made is named as given

    std::string dos = testing::BuildArchive({StoredEntry("DOC/README.TXT", "r")});
    dir.Write("low/doc/README.TXT", "kept");
    uint16_t lowerCase = ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE | ARQ_OPEN_LOWER_CASE;
    EXPECT_EQ(testing::Extract(dos, lowerCase, {"*"}, "low").execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("low"), (Files{"doc/README.TXT", "doc/readme.txt"}));
    EXPECT_EQ(dir.Read("low/doc/README.TXT"), "kept");
}

bool NotSecret(const char* path, void*) {
    return std::string(path).find("secret") == std::string::npos;
}

// Hidden files are found only when asked for; the filter passes files over
// without a trace.
TEST(CaseKeeping, HiddenFilesAndTheFilter) {
    TempDir dir;
    dir.Write("d/.profile", "p");
    dir.Write("d/secret.txt", "s");
    dir.Write("d/plain.txt", "t");
    ASSERT_EQ(Write(KEEP | ARQ_OPEN_HIDDEN, {"d\\*"}, {}, NotSecret), ARQ_OK);
    EXPECT_EQ(ListPack(), (std::vector<Listed>{{"d\\.profile", 3}, {"d\\plain.txt", 3}}));
    std::filesystem::remove(dir.path() / "pack.arq");
    ASSERT_EQ(Write(KEEP, {"d\\*"}), ARQ_OK);
    EXPECT_EQ(ListPack(), (std::vector<Listed>{{"d\\plain.txt", 3}, {"d\\secret.txt", 3}}));
}

}  // namespace
}  // namespace arq
