// Sessions over a caller's reader (ArqOpenReader): an archive in a window of
// a larger buffer lists, tests and extracts as a file would, the reader is
// never asked for a byte outside its window, its failures come back as
// result codes, and a writable session over a reader is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::BuildArchive;
using testing::CompressedEntry;
using testing::StoredEntry;
using testing::TempDir;

// A reader over bytes[start, start + size) of a buffer that holds more on
// both sides. failAt counts the calls mode is about (seeks for SeekFails,
// reads for the others): the call of that number fails in that way.
struct WindowReader {
    enum class Mode { None, SeekFails, ReadFails, ReadEndsEarly, ReadsTooMuch };
    const std::string* bytes = nullptr;
    size_t start = 0;
    uint32_t size = 0;
    size_t at = 0;  // offset inside the window
    Mode mode = Mode::None;
    int failAt = -1;
    int calls = 0;         // of the kind mode is about
    bool outside = false;  // a read or seek reached past the window

    static size_t Read(void* context, void* buffer, size_t count) {
        auto* self = static_cast<WindowReader*>(context);
        bool fail = self->mode != Mode::SeekFails && ++self->calls == self->failAt;
        if (fail && self->mode == Mode::ReadFails) return static_cast<size_t>(-1);
        if (fail && self->mode == Mode::ReadEndsEarly) return 0;
        if (self->at > self->size) {
            self->outside = true;
            return static_cast<size_t>(-1);
        }
        size_t left = self->size - self->at;
        size_t piece = count < left ? count : left;
        std::memcpy(buffer, self->bytes->data() + self->start + self->at, piece);
        self->at += piece;
        if (fail && self->mode == Mode::ReadsTooMuch) return count + 1;
        return piece;
    }
    static int Seek(void* context, uint32_t offset) {
        auto* self = static_cast<WindowReader*>(context);
        bool fail = self->mode == Mode::SeekFails && ++self->calls == self->failAt;
        if (fail) return -1;
        if (offset > self->size) {
            self->outside = true;
            return -1;
        }
        self->at = offset;
        return 0;
    }
    ArqReader Interface() { return ArqReader{Read, Seek, size, this}; }
};

const std::string ALPHA(70000, 'a');  // more than the read-ahead and one codec block
const std::string BRAVO = "bravo, squeezed";

// Junk around the archive on both sides, the first junk shaped like the
// start of an entry: a library that read outside its window would list it.
struct Framed {
    std::string bytes;
    size_t start;
    uint32_t size;
};

Framed FramedArchive() {
    std::string archive =
        BuildArchive({StoredEntry("ALPHA.TXT", ALPHA), CompressedEntry("DIR\\BRAVO.TXT", BRAVO)});
    std::string before = BuildArchive({StoredEntry("DECOY.TXT", "decoy")}, false);
    return {before + archive + std::string(300, 'z'), before.size(),
            static_cast<uint32_t>(archive.size())};
}

void Collect(const ArqEntryInfo* entry, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(entry->name);
}

// A listing, then an extraction and a test in the same session: each walk
// starts again at the window's start, and every byte comes from the window.
TEST(ArqOpenReader, ListsAndExtractsFromAWindow) {
    TempDir dir;
    Framed framed = FramedArchive();
    WindowReader window{&framed.bytes, framed.start, framed.size};
    ArqReader reader = window.Interface();
    ArqInit();
    ASSERT_EQ(ArqOpenReader(&reader, "framed", ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE), ARQ_OK);
    std::vector<std::string> names;
    EXPECT_EQ(ArqListEntries(Collect, &names), ARQ_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"ALPHA.TXT", "DIR\\BRAVO.TXT"}));
    ASSERT_EQ(ArqAddJob("*.*", "OUT"), ARQ_OK);
    ASSERT_EQ(ArqAddTestJob("*.*"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    ArqShutdown();
    EXPECT_EQ(dir.Read("OUT/ALPHA.TXT"), ALPHA);
    EXPECT_EQ(dir.Read("OUT/DIR/BRAVO.TXT"), BRAVO);
    EXPECT_FALSE(window.outside);
    EXPECT_EQ(FileSlotsInUse(), 0);
}

// Every way a reader can let the library down, at every call of a listing
// and an extraction: a result code, never a crash, a leak or a file that
// claims to be whole.
TEST(ArqOpenReader, ReaderFailuresGiveResultCodes) {
    using Mode = WindowReader::Mode;
    Framed framed = FramedArchive();
    for (Mode mode : {Mode::SeekFails, Mode::ReadFails, Mode::ReadEndsEarly, Mode::ReadsTooMuch}) {
        bool reachedEnd = false;
        for (int failAt = 1; !reachedEnd; ++failAt) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << static_cast<int>(mode) << " call " << failAt);
            TempDir dir;
            WindowReader window{&framed.bytes, framed.start, framed.size, 0, mode, failAt};
            ArqReader reader = window.Interface();
            ArqInit();
            ASSERT_EQ(ArqOpenReader(&reader, nullptr, ARQ_OPEN_READ_ONLY), ARQ_OK);
            std::vector<std::string> names;
            int16_t listed = ArqListEntries(Collect, &names);
            ASSERT_EQ(ArqAddJob("*.*", "OUT"), ARQ_OK);
            int16_t executed = ArqExecute();
            ArqClose();
            ArqShutdown();
            reachedEnd = window.calls < failAt;
            if (reachedEnd) {
                EXPECT_EQ(listed, ARQ_OK);
                EXPECT_EQ(executed, ARQ_OK);
                continue;
            }
            EXPECT_TRUE(listed < 0 || executed < 0) << listed << " " << executed;
            // What was extracted at all is whole: a failed entry leaves nothing.
            if (std::filesystem::exists(dir.path() / "OUT" / "ALPHA.TXT")) {
                EXPECT_EQ(dir.Read("OUT/ALPHA.TXT"), ALPHA);
            }
            if (std::filesystem::exists(dir.path() / "OUT" / "BRAVO.TXT")) {
                EXPECT_EQ(dir.Read("OUT/BRAVO.TXT"), BRAVO);
            }
            EXPECT_EQ(FileSlotsInUse(), 0);
        }
    }
}

// A size larger than the bytes behind it is a source cut short: the entry
// that runs into the missing part is not extracted, and the walk says why.
TEST(ArqOpenReader, SizeBeyondTheBytesIsAReadError) {
    TempDir dir;
    std::string archive = BuildArchive({StoredEntry("ALPHA.TXT", ALPHA)});
    std::string cut = archive.substr(0, archive.size() - 1000);
    WindowReader window{&cut, 0, static_cast<uint32_t>(cut.size())};
    ArqReader reader = window.Interface();
    reader.size = static_cast<uint32_t>(archive.size());
    ArqInit();
    ASSERT_EQ(ArqOpenReader(&reader, "cut", ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddJob("*.*", "OUT"), ARQ_OK);
    EXPECT_LT(ArqExecute(), 0);
    ArqClose();
    ArqShutdown();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "OUT" / "ALPHA.TXT"));
}

// Only a read-only session reads through a reader; a reader needs both of
// its calls; a session already open stays the one open.
TEST(ArqOpenReader, Refusals) {
    Framed framed = FramedArchive();
    WindowReader window{&framed.bytes, framed.start, framed.size};
    ArqReader reader = window.Interface();
    ArqReader noSeek = reader;
    noSeek.seek = nullptr;
    ArqReader noRead = reader;
    noRead.read = nullptr;
    ArqReader tooLarge = reader;
    tooLarge.size = ARQ_MAX_ARCHIVE_SIZE + 1u;
    ArqInit();
    EXPECT_EQ(ArqOpenReader(&reader, "x", 0), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqOpenReader(&reader, "x", ARQ_OPEN_RECURSE), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqOpenReader(nullptr, "x", ARQ_OPEN_READ_ONLY), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqOpenReader(&noSeek, "x", ARQ_OPEN_READ_ONLY), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqOpenReader(&noRead, "x", ARQ_OPEN_READ_ONLY), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqOpenReader(&tooLarge, "x", ARQ_OPEN_READ_ONLY), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(window.calls, 0);
    ASSERT_EQ(ArqOpenReader(&reader, "x", ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqOpenReader(&reader, "x", ARQ_OPEN_READ_ONLY), ARQ_ALREADY_OPEN);
    EXPECT_EQ(ArqAddFileJob("*.*"), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    ArqShutdown();
}

}  // namespace
}  // namespace arq
