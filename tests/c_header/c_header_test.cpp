// The public header read by a C compiler agrees with the C++ reading: the
// same structure layouts, type sizes and constants; and the library names
// its result codes and its version as the header spells them.
#include <arq.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

extern "C" {
// In each layout array item 0 is the size of the whole structure and the items after it are field
// offsets, so ten fields make 11 items. The linker does not compare array bounds, so these bounds
// must be kept equal to the C definitions by hand.
extern const size_t arq_c_entry_info_layout[11];
extern const size_t arq_c_progress_layout[11];
extern const size_t arq_c_type_sizes[4];
extern const long long arq_c_constants[19];
// Declared without a bound because the text ends at its null character, so its length may change
// without touching this line.
extern const char arq_c_default_extension[];
const char* arq_c_result_name(int16_t code);
const char* arq_c_version(void);
extern const size_t arq_c_reader_entry_layout[12];
extern const size_t arq_c_reader_struct_sizes[3];
long arq_c_count_entries(const void* data, size_t size);
int16_t arq_c_open_literal(uint16_t flags);
}

namespace {

// Both compilers must place each field at the same offset, or a structure filled on one side would
// be misread on the other. A new field has to be added to the C array and to this list at the same
// position.
TEST(CHeader, EntryInfoLayoutIsTheSame) {
    const size_t cxx[] = {
        sizeof(arq::ArqEntryInfo),
        offsetof(arq::ArqEntryInfo, name),
        offsetof(arq::ArqEntryInfo, originalSize),
        offsetof(arq::ArqEntryInfo, compressedSize),
        offsetof(arq::ArqEntryInfo, entryCrc),
        offsetof(arq::ArqEntryInfo, fileTime),
        offsetof(arq::ArqEntryInfo, fileMode),
        offsetof(arq::ArqEntryInfo, method),
        offsetof(arq::ArqEntryInfo, hostSystem),
        offsetof(arq::ArqEntryInfo, versionNeeded),
        offsetof(arq::ArqEntryInfo, scrambled),
    };
    // The loop runs over the local list, so the C array must have at least as many items. EXPECT
    // carries on after a mismatch: item 0 failing alone points to the total size, item 3 to the
    // third field listed.
    for (size_t i = 0; i < std::size(cxx); ++i)
        EXPECT_EQ(arq_c_entry_info_layout[i], cxx[i]) << "item " << i;
}

TEST(CHeader, ProgressLayoutIsTheSame) {
    const size_t cxx[] = {
        sizeof(arq::ArqProgress),
        offsetof(arq::ArqProgress, event),
        offsetof(arq::ArqProgress, kind),
        offsetof(arq::ArqProgress, name),
        offsetof(arq::ArqProgress, result),
        offsetof(arq::ArqProgress, reason),
        offsetof(arq::ArqProgress, bytesDone),
        offsetof(arq::ArqProgress, bytesTotal),
        offsetof(arq::ArqProgress, method),
        offsetof(arq::ArqProgress, originalSize),
        offsetof(arq::ArqProgress, compressedSize),
    };
    for (size_t i = 0; i < std::size(cxx); ++i)
        EXPECT_EQ(arq_c_progress_layout[i], cxx[i]) << "item " << i;
}

// The size of an enumeration is the compiler's choice in C and in C++, so the sizes are compared
// as well as the values. A difference would shift structure fields and break calls that pass these
// types.
TEST(CHeader, TypeSizesAndConstantsAreTheSame) {
    EXPECT_EQ(arq_c_type_sizes[0], sizeof(arq::ArqProgressEvent));
    EXPECT_EQ(arq_c_type_sizes[1], sizeof(arq::ArqSkipReason));
    EXPECT_EQ(arq_c_type_sizes[2], sizeof(arq::ArqJobKind));
    EXPECT_EQ(arq_c_type_sizes[3], sizeof(bool));
    // One wide signed type holds sizes and result codes alike. The order must follow the C array,
    // since a failure reports only the index: item 8, for example, is ARQ_ARCHIVE_BUSY.
    const long long cxx[] = {
        static_cast<long long>(arq::ARQ_MAX_NAME_LENGTH),
        static_cast<long long>(arq::ARQ_MAX_FULL_PATH),
        static_cast<long long>(arq::ARQ_MAX_DIRECTORY_PATH),
        static_cast<long long>(arq::ARQ_HEADER_SIZE),
        static_cast<long long>(arq::ARQ_MAX_ARCHIVE_SIZE),
        static_cast<long long>(arq::ARQ_MAX_ENTRY_SIZE),
        arq::ARQ_OK,
        arq::ARQ_CRC_ERROR,
        arq::ARQ_ARCHIVE_BUSY,
        arq::ARQ_OPEN_RECURSE,
        arq::ARQ_OPEN_READ_ONLY,
        arq::ARQ_OPEN_KEEP_PATHS,
        arq::ARQ_OPEN_WAIT,
        arq::ARQ_EVENT_WALK_END,
        arq::ARQ_SKIP_CANNOT_OPEN,
        arq::ARQ_KIND_COPY,
        ARQ_VERSION_MAJOR,
        ARQ_VERSION_MINOR,
        ARQ_VERSION_PATCH,
    };
    for (size_t i = 0; i < std::size(cxx); ++i)
        EXPECT_EQ(arq_c_constants[i], cxx[i]) << "item " << i;
    // The C side holds its own array, so the characters are compared, not the addresses.
    EXPECT_STREQ(arq_c_default_extension, arq::ARQ_DEFAULT_EXTENSION);
}

// The entry record is checked field by field; the allocator, options and callbacks structures are
// checked by total size only.
TEST(CHeader, ReaderRecordsAreTheSame) {
    const size_t cxx[] = {
        sizeof(arq::ArqReaderEntry),
        offsetof(arq::ArqReaderEntry, name),
        offsetof(arq::ArqReaderEntry, storedName),
        offsetof(arq::ArqReaderEntry, originalSize),
        offsetof(arq::ArqReaderEntry, compressedSize),
        offsetof(arq::ArqReaderEntry, entryCrc),
        offsetof(arq::ArqReaderEntry, fileTime),
        offsetof(arq::ArqReaderEntry, fileMode),
        offsetof(arq::ArqReaderEntry, method),
        offsetof(arq::ArqReaderEntry, hostSystem),
        offsetof(arq::ArqReaderEntry, versionNeeded),
        offsetof(arq::ArqReaderEntry, scrambled),
    };
    for (size_t i = 0; i < std::size(cxx); ++i)
        EXPECT_EQ(arq_c_reader_entry_layout[i], cxx[i]) << "item " << i;
    EXPECT_EQ(arq_c_reader_struct_sizes[0], sizeof(arq::ArqAllocator));
    EXPECT_EQ(arq_c_reader_struct_sizes[1], sizeof(arq::ArqReaderOptions));
    EXPECT_EQ(arq_c_reader_struct_sizes[2], sizeof(arq::ArqReaderCallbacks));
}

// A C program walks an archive through the reader: one stored entry, the
// end marker, and the same archive cut inside its first header.
TEST(CHeader, ReaderWorksFromC) {
    // The explicit length 9 keeps the zero byte, where a plain literal would end the string after
    // 7 bytes. The A stands in a literal of its own because it is a hex digit and would otherwise
    // be taken into the escape before it.
    std::string archive(
        "\x67\x57\x04\x01\x31\x12\x01\x00"
        "A",
        9);
    // The 33 zero bytes bring the first record to 42 bytes: 8, the letter A and these.
    archive += std::string(33, '\0');
    // The end marker has the same first six bytes, but its seventh is 0 instead of 1 and no letter
    // follows, which makes 41 bytes and an archive of 83.
    archive += std::string("\x67\x57\x04\x01\x31\x12\x00\x00", 8) + std::string(33, '\0');
    EXPECT_EQ(arq_c_count_entries(archive.data(), archive.size()), 1);
    // 20 bytes end inside the 42-byte first record, so the result code comes back in place of a
    // count.
    EXPECT_EQ(arq_c_count_entries(archive.data(), 20), arq::ARQ_BAD_HEADER);
}

TEST(ResultName, EveryCodeByItsName) {
    const struct {
        int16_t code;
        const char* name;
    } codes[] = {
        {arq::ARQ_OK, "ARQ_OK"},
        {arq::ARQ_FAILED, "ARQ_FAILED"},
        {arq::ARQ_NO_MEMORY, "ARQ_NO_MEMORY"},
        {arq::ARQ_BAD_ARCHIVE, "ARQ_BAD_ARCHIVE"},
        {arq::ARQ_BAD_HEADER, "ARQ_BAD_HEADER"},
        {arq::ARQ_CRC_ERROR, "ARQ_CRC_ERROR"},
        {arq::ARQ_FILE_ERROR, "ARQ_FILE_ERROR"},
        {arq::ARQ_BAD_VERSION, "ARQ_BAD_VERSION"},
        {arq::ARQ_END_OF_ARCHIVE, "ARQ_END_OF_ARCHIVE"},
        {arq::ARQ_ALREADY_OPEN, "ARQ_ALREADY_OPEN"},
        {arq::ARQ_READ_ERROR, "ARQ_READ_ERROR"},
        {arq::ARQ_WRITE_ERROR, "ARQ_WRITE_ERROR"},
        {arq::ARQ_BAD_ARGUMENT, "ARQ_BAD_ARGUMENT"},
        {arq::ARQ_TEMP_FILE_ERROR, "ARQ_TEMP_FILE_ERROR"},
        {arq::ARQ_TOO_MANY_FILES, "ARQ_TOO_MANY_FILES"},
        {arq::ARQ_ABORTED, "ARQ_ABORTED"},
        {arq::ARQ_INCOMPLETE_WRITE, "ARQ_INCOMPLETE_WRITE"},
        {arq::ARQ_NOT_HANDLED, "ARQ_NOT_HANDLED"},
        {arq::ARQ_NOT_ENOUGH_SPACE, "ARQ_NOT_ENOUGH_SPACE"},
        {arq::ARQ_ARCHIVE_BUSY, "ARQ_ARCHIVE_BUSY"},
        {arq::ARQ_NOT_A_FILE, "ARQ_NOT_A_FILE"},
        {arq::ARQ_NO_SUCH_FILE, "ARQ_NO_SUCH_FILE"},
        {arq::ARQ_NAME_OUTSIDE, "ARQ_NAME_OUTSIDE"},
        {arq::ARQ_NAME_ABSOLUTE, "ARQ_NAME_ABSOLUTE"},
        {arq::ARQ_NAME_DRIVE, "ARQ_NAME_DRIVE"},
        {arq::ARQ_NAME_DEVICE, "ARQ_NAME_DEVICE"},
        {arq::ARQ_NAME_CONTROL, "ARQ_NAME_CONTROL"},
        {arq::ARQ_NAME_THROUGH_LINK, "ARQ_NAME_THROUGH_LINK"},
        {arq::ARQ_NAME_EMPTY_PART, "ARQ_NAME_EMPTY_PART"},
        {arq::ARQ_SIZE_MISMATCH, "ARQ_SIZE_MISMATCH"},
    };
    // Each name is asked for twice, directly and through the C wrapper, so a wrong declaration on
    // the C side shows up separately from a wrong name.
    for (const auto& entry : codes) {
        EXPECT_STREQ(arq::ArqResultName(entry.code), entry.name);
        EXPECT_STREQ(arq_c_result_name(entry.code), entry.name) << "through the C declaration";
    }
}

// Unused numbers, positive ones and both ends of the 16-bit range must give the fallback text,
// never a null pointer.
TEST(ResultName, NumbersThatAreNoCode) {
    for (int16_t code : {int16_t{1}, int16_t{-2}, int16_t{-4}, int16_t{-16}, int16_t{-37},
                         int16_t{-39}, int16_t{-48}, int16_t{32767}, int16_t{-32768}})
        EXPECT_STREQ(arq::ArqResultName(code), "ARQ_UNKNOWN") << code;
}

TEST(Version, StringMatchesTheNumbers) {
    // Builds the text from the three numbers, so 1, 2 and 3 would have to be spelled exactly
    // 1.2.3. The header's string, the library's answer and the answer through C are then all held
    // to it.
    std::string expected = std::to_string(ARQ_VERSION_MAJOR) + "." +
                           std::to_string(ARQ_VERSION_MINOR) + "." +
                           std::to_string(ARQ_VERSION_PATCH);
    EXPECT_EQ(std::string(ARQ_VERSION_STRING), expected);
    EXPECT_STREQ(arq::ArqVersion(), ARQ_VERSION_STRING);
    EXPECT_STREQ(arq_c_version(), ARQ_VERSION_STRING);
}

// A C program's literal archive name reaches the library: the open made
// through the C declaration creates the archive under exactly that name.
TEST(CHeader, OpenWithALiteralName) {
    namespace fs = std::filesystem;
    // The working directory belongs to the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    const fs::path before = fs::current_path();
    // The random suffix keeps runs at the same time apart, and clearing the path first lets the
    // later emptiness check count only what this test made.
    const fs::path work =
        fs::temp_directory_path() / ("arq-c-literal-" + std::to_string(std::random_device{}()));
    fs::remove_all(work);
    fs::create_directory(work);
    fs::current_path(work);
    arq::ArqInit();
    EXPECT_EQ(arq_c_open_literal(0), arq::ARQ_OK);
    // This has to be checked between open and close, because closing an archive without entries
    // deletes it.
    EXPECT_TRUE(fs::exists(work / "c-literal.arq"));
    EXPECT_EQ(arq::ArqClose(), arq::ARQ_OK);  // empty: removed again
    arq::ArqShutdown();
    EXPECT_TRUE(fs::is_empty(work));
    // Leave the directory before deleting it, or the process would be left in one that no longer
    // exists. The checks above are EXPECT, not ASSERT, so a failed one still reaches this cleanup.
    fs::current_path(before);
    fs::remove_all(work);
}

}  // namespace
