// A small archive builder for tests: archive bytes from entries with raw
// control over every header field, stored data, and compressed streams given
// as raw bytes or made by a plain literal-only encoder written here (so a
// test of the reader does not depend on the library's own compressor).
#ifndef ARQ_TESTS_ARCHIVE_BUILDER_H
#define ARQ_TESTS_ARCHIVE_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace arq::testing {

// One entry as it will stand in the archive. Unset sizes and CRC are computed
// from data; nameLength and extraLength default to the real lengths.
struct BuilderEntry {
    std::string name;  // stored bytes of the name (archive form, '/' between parts)
    std::string data;  // entry data exactly as stored
    uint8_t versionMadeBy = 0x31;
    uint8_t versionNeeded = 0x12;
    std::optional<uint16_t> nameLength;
    uint32_t fileTime = 0x3175738A;
    uint16_t fileMode = 0x81B6;
    uint16_t ownerId = 0;
    uint16_t groupId = 0;
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> originalSize;
    std::optional<uint32_t> entryCrc;
    uint8_t method = 1;
    uint8_t hostSystem = 10;
    uint8_t flags = 0;
    uint8_t reserved = 0;
    uint8_t passwordCheck[5] = {0, 0, 0, 0, 0};
    std::string extra;  // bytes after the fixed block
    std::optional<uint16_t> extraLength;
};

// The CRC-32 of the bytes (computed here bit by bit, independent of the library).
uint32_t Crc32(const std::string& bytes);

// A method-1 entry holding content.
BuilderEntry StoredEntry(const std::string& name, const std::string& content);
// A method-2 entry whose stream decodes to content (literal-only blocks).
BuilderEntry CompressedEntry(const std::string& name, const std::string& content);
// A valid compressed stream of literal-only blocks that decodes to content.
std::string LiteralStream(const std::string& content);

// Scrambles the entry's data (method 2) with password, sets FLAG_SCRAMBLED,
// the CRC of the scrambled bytes and the two check bytes. A method-1 entry
// keeps its data plain and gets only the flag and the check bytes.
void Scramble(BuilderEntry& entry, const std::string& password);

std::string EntryBytes(const BuilderEntry& entry);
// 41 bytes: a header with name length 0.
std::string EndMarker();
std::string BuildArchive(const std::vector<BuilderEntry>& entries, bool withEndMarker = true);

}  // namespace arq::testing

#endif
