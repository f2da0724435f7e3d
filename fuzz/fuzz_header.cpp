// Fuzz target for the entry-header reader: the input is an archive file.
// ReadFirstEntryHeader and ReadNextEntryHeader walk it header by header, and
// ReadEntryHeader reads at every offset of its start, each compared with a
// reader of the header layout written here from the format's description:
// the result code, the end-of-file flag, every field, the name in local form
// and where the file position is left. Both name modes are run: names
// converted (the library's setting) and names as stored.
#include <cstring>

#include "fuzz/fuzz_support.h"

namespace {

using namespace arq;
using fuzzing::Require;

constexpr size_t MAX_OFFSETS = 512;  // offsets read one by one from the start
constexpr int SEEK_FROM_START = 0;

// What a reader of the format makes of the bytes at one offset.
struct Expected {
    int16_t result;
    bool endOfFile;
    size_t dataStart;  // where the header ends (valid for ARQ_OK and the end marker)
    EntryRecord fields;
    std::string name;
};

uint32_t Le(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint32_t{static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)])} << (8 * i);
    return value;
}

Expected Fails(int16_t result, bool endOfFile = false) {
    Expected e{};
    e.result = result;
    e.endOfFile = endOfFile;
    return e;
}

// Zero bytes from at to the end, after at least one byte of archive: the
// padding behind the last entry that ends an archive as its end does.
bool OnlyZerosFrom(const std::string& bytes, size_t at) {
    return bytes.find_first_not_of('\0', at) == std::string::npos;
}

Expected ReadAt(const std::string& bytes, size_t at, bool convert) {
    const size_t size = bytes.size();
    const size_t left = at < size ? size - at : 0;
    const bool magic = left >= 8 && bytes.compare(at, 4, "\x67\x57\x04\x01", 4) == 0;
    if (!magic) {
        if (size == 0) return Fails(ARQ_BAD_ARCHIVE);
        return Fails(ARQ_BAD_HEADER, left == 0 || (at > 0 && OnlyZerosFrom(bytes, at)));
    }
    Expected e{};
    e.fields.versionMadeBy = static_cast<uint8_t>(bytes[at + 4]);
    e.fields.versionNeeded = static_cast<uint8_t>(bytes[at + 5]);
    const unsigned major = e.fields.versionNeeded >> 4;
    const unsigned minor = e.fields.versionNeeded & 0x0F;
    if (major > 3 || (major == 3 && minor > 1)) return Fails(ARQ_BAD_VERSION);
    const size_t nameLength = Le(bytes, at + 6, 2);
    if (nameLength > 254) return Fails(ARQ_BAD_HEADER);
    if (left < 8 + nameLength) return Fails(ARQ_BAD_HEADER);
    std::string name = bytes.substr(at + 8, nameLength);
    if (name.find('\0') != std::string::npos) return Fails(ARQ_BAD_HEADER);
    const size_t fixed = at + 8 + nameLength;
    if (left < 8 + nameLength + 33) return Fails(ARQ_BAD_HEADER);
    EntryRecord& f = e.fields;
    f.nameLength = static_cast<uint16_t>(nameLength);
    f.fileTime = Le(bytes, fixed, 4);
    f.fileMode = static_cast<uint16_t>(Le(bytes, fixed + 4, 2));
    f.ownerId = static_cast<uint16_t>(Le(bytes, fixed + 6, 2));
    f.groupId = static_cast<uint16_t>(Le(bytes, fixed + 8, 2));
    f.compressedSize = Le(bytes, fixed + 10, 4);
    f.originalSize = Le(bytes, fixed + 14, 4);
    f.entryCrc = Le(bytes, fixed + 18, 4);
    f.method = static_cast<uint8_t>(bytes[fixed + 22]);
    f.hostSystem = static_cast<uint8_t>(bytes[fixed + 23]);
    f.flags = static_cast<uint8_t>(bytes[fixed + 24]);
    f.reserved = static_cast<uint8_t>(bytes[fixed + 25]);
    for (size_t i = 0; i < 5; ++i) f.passwordCheck[i] = static_cast<uint8_t>(bytes[fixed + 26 + i]);
    f.extraLength = static_cast<uint16_t>(Le(bytes, fixed + 31, 2));
    if (size - (fixed + 33) < f.extraLength) return Fails(ARQ_BAD_HEADER);
    if (convert) {
        // Local form: '\' between components, ASCII upper case except for a
        // host that keeps the case of its names.
        for (char& c : name) {
            if (c == '/') c = '\\';
            if (f.hostSystem != 3 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    e.name = name;
    e.dataStart = fixed + 33 + f.extraLength;
    e.result = nameLength == 0 ? ARQ_END_OF_ARCHIVE : ARQ_OK;
    return e;
}

std::string At(size_t offset, const char* what) {
    return std::string(what) + " at offset " + std::to_string(offset);
}

// The ends every walk accepts: the end marker, an empty file, and a file
// that ends (or holds only zeros) where a header would start.
bool Tolerated(const Expected& e) {
    return e.result == ARQ_END_OF_ARCHIVE || e.result == ARQ_BAD_ARCHIVE ||
           (e.result == ARQ_BAD_HEADER && e.endOfFile);
}

void Compare(const EntryRecord& r, int16_t result, bool endOfFile, const Expected& e, size_t at,
             size_t, int16_t handle) {
    Require(result == e.result, At(at, "result code"));
    Require(endOfFile == e.endOfFile, At(at, "end-of-file flag"));
    Require(IsToleratedEnd(result, endOfFile) == Tolerated(e), At(at, "tolerated end"));
    if (e.result != ARQ_OK && e.result != ARQ_END_OF_ARCHIVE) return;
    Require(FileTell(handle) == static_cast<int32_t>(e.dataStart), At(at, "position after header"));
    const EntryRecord& f = e.fields;
    Require(r.versionMadeBy == f.versionMadeBy && r.versionNeeded == f.versionNeeded,
            At(at, "versions"));
    Require(r.nameLength == f.nameLength, At(at, "name length"));
    Require(r.fileTime == f.fileTime && r.fileMode == f.fileMode && r.ownerId == f.ownerId &&
                r.groupId == f.groupId,
            At(at, "time, mode or ids"));
    Require(r.compressedSize == f.compressedSize && r.originalSize == f.originalSize &&
                r.entryCrc == f.entryCrc,
            At(at, "sizes or CRC"));
    Require(r.method == f.method && r.hostSystem == f.hostSystem && r.flags == f.flags &&
                r.reserved == f.reserved,
            At(at, "method, host, flags or reserved byte"));
    Require(std::memcmp(r.passwordCheck, f.passwordCheck, 5) == 0, At(at, "password check"));
    Require(r.extraLength == f.extraLength, At(at, "extra length"));
    Require(std::memchr(r.name, '\0', sizeof r.name) != nullptr, At(at, "name without its NUL"));
    Require(std::string(r.name) == e.name, At(at, "name"));
    // Reading one case-keeping name must not leave the library's switch off.
    Require(upperCaseNames, At(at, "upper-casing left off"));
}

// One walk from the first header: every step as a reader of the format
// expects, the position only ever moving forward and never past the end.
void Walk(const std::string& bytes, int16_t handle, bool convert) {
    EntryRecord record{};
    record.inHandle = handle;
    record.outHandle = -1;
    bool endOfFile = true;
    int16_t result = ReadFirstEntryHeader(&record, &endOfFile);
    size_t at = 0;
    Expected expected = ReadAt(bytes, at, convert);
    size_t steps = 0;
    for (;;) {
        Compare(record, result, endOfFile, expected, at, bytes.size(), handle);
        if (result != ARQ_OK) break;
        Require(++steps <= bytes.size() / ARQ_HEADER_SIZE, "walk: more headers than fit");
        const bool fits =
            static_cast<uint64_t>(expected.dataStart) + expected.fields.compressedSize <=
            bytes.size();
        Require(CheckEntryDataFits(&record) == (fits ? ARQ_OK : ARQ_BAD_HEADER),
                At(at, "data fits"));
        Require(FileTell(handle) == static_cast<int32_t>(expected.dataStart),
                At(at, "position after the fit check"));
        endOfFile = true;
        result = ReadNextEntryHeader(&record, &endOfFile);
        if (!fits) {
            Require(result == ARQ_BAD_HEADER && !endOfFile, At(at, "walk: data past the end"));
            Require(FileTell(handle) == static_cast<int32_t>(expected.dataStart),
                    At(at, "position after a refused skip"));
            break;
        }
        at = expected.dataStart + expected.fields.compressedSize;
        expected = ReadAt(bytes, at, convert);
    }
}

// ReadEntryHeader on its own at each offset of the start of the file.
void EveryOffset(const std::string& bytes, int16_t handle, bool convert) {
    const size_t last = std::min(bytes.size(), MAX_OFFSETS);
    for (size_t at = 0; at <= last; ++at) {
        Require(
            FileSeek(handle, static_cast<int32_t>(at), SEEK_FROM_START) == static_cast<int32_t>(at),
            At(at, "seek"));
        EntryRecord record{};
        record.inHandle = handle;
        record.outHandle = -1;
        bool endOfFile = true;
        int16_t result = ReadEntryHeader(&record, &endOfFile);
        Expected expected = ReadAt(bytes, at, convert);
        Compare(record, result, endOfFile, expected, at, bytes.size(), handle);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = fuzzing::Bytes(data, size);
    const fuzzing::fs::path file = fuzzing::FreshDirectory("H") / "HEADERS.ARQ";
    fuzzing::WriteBytes(file, bytes);
    for (bool convert : {true, false}) {
        convertNames = convert;
        int16_t handle = FileOpen(file.c_str(), OPEN_READ);
        Require(handle >= 0, "cannot open the input");
        Walk(bytes, handle, convert);
        EveryOffset(bytes, handle, convert);
        Require(FileClose(handle) == ARQ_OK, "close");
        fuzzing::RequireReleased("after the walks");
    }
    ResetAllState();
    Require(convertNames && upperCaseNames, "the state reset left a name switch changed");
    return 0;
}
