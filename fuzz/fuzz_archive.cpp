// Fuzz target for the reading side: arbitrary bytes as an archive, listed,
// extracted with and without stored paths, and tested, in read-only sessions
// with a password set. Whatever the bytes, nothing may be written outside the
// extraction directory, and every session ends with no file open and no
// allocation live.
#include <arq.hpp>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/internal_access.h"
#include "tests/support/private_directory.h"

namespace {

namespace fs = std::filesystem;

// Inputs that claim more output than this are only listed: a few bytes of a
// valid stream may stand for megabytes, which says nothing new per byte.
constexpr uint64_t MAX_OUTPUT = 4u << 20;

void RemoveRoot();

const fs::path& Root() {
    static const fs::path root = [] {
        try {
            return arq::testing::MakePrivateDirectory("arqfuzz");
        } catch (const std::exception&) {
            std::abort();
        }
    }();
    // Registered once the path stands, so it is still there when this runs.
    static const bool cleanup = std::atexit(RemoveRoot) == 0;
    (void)cleanup;
    return root;
}

void RemoveRoot() {
    std::error_code ignored;
    fs::remove_all(Root(), ignored);
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_archive: %s\n", what);
        std::abort();
    }
}

// Nothing but the archive and the extraction directory's tree below the root.
void CheckNothingEscaped(const fs::path& work) {
    for (auto it = fs::recursive_directory_iterator(Root());
         it != fs::recursive_directory_iterator(); ++it) {
        fs::path relative = fs::relative(it->path(), work);
        std::string text = relative.generic_string();
        if (text == "PACK.ARQ" || text == "OUT" || text.rfind("OUT/", 0) == 0 || text == ".")
            continue;
        std::fprintf(stderr, "fuzz_archive: file outside the destination: %s\n",
                     it->path().c_str());
        std::abort();
    }
}

void CheckReleased() {
    Check(arq::FileSlotsInUse() == 0, "a file-table slot stayed in use");
    Check(arq::MemLiveBlocks() == 0, "an allocation stayed live");
}

struct Totals {
    uint64_t output = 0;
};

void Count(const arq::ArqEntryInfo* entry, void* context) {
    static_cast<Totals*>(context)->output += entry->originalSize;
}

// One read-only session over the archive: a listing that totals the output
// (totals given), or an extraction or a test.
void RunSession(const std::string& archive, const std::string& destination, uint16_t flags,
                bool test, Totals* totals) {
    std::string name = archive;
    arq::ArqInit();
    arq::ArqSetPassword("pw");
    if (arq::ArqOpen(name.data(), flags) == arq::ARQ_OK) {
        if (totals != nullptr) {
            arq::ArqListEntries(Count, totals);
        } else {
            if (test)
                arq::ArqAddTestJob("*.*");
            else
                arq::ArqAddJob("*.*", destination.c_str());
            arq::ArqExecute();
        }
        arq::ArqClose();
    }
    arq::ArqShutdown();
    CheckReleased();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path work = Root() / "W";
    std::error_code ignored;
    fs::remove_all(work, ignored);
    fs::create_directories(work / "OUT");
    {
        std::ofstream out(work / "PACK.ARQ", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string archive = (work / "PACK.ARQ").string();
    const std::string destination = (work / "OUT").string();

    Totals totals;
    RunSession(archive, destination, arq::ARQ_OPEN_READ_ONLY, false, &totals);
    if (totals.output <= MAX_OUTPUT) {
        RunSession(archive, destination, arq::ARQ_OPEN_READ_ONLY, false, nullptr);
        RunSession(archive, destination, arq::ARQ_OPEN_READ_ONLY | arq::ARQ_OPEN_RECURSE, false,
                   nullptr);
        RunSession(archive, destination, arq::ARQ_OPEN_READ_ONLY, true, nullptr);
    }
    CheckNothingEscaped(work);
    arq::ResetAllState();
    return 0;
}
