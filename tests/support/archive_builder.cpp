// The test archive builder. Compressed streams are literal-only blocks: the
// bit-length code is the one-symbol code of length 8, so all 256 literals get
// 8-bit canonical codes equal to their values. The scrambler is written out
// again from its description (only its key constants come from the library),
// so a fault in the library's own scrambler shows up as a mismatch.
#include "archive_builder.h"

#include <algorithm>

#include "tests/support/internal_access.h"

namespace arq::testing {
namespace {

// Turns entry descriptions into archive bytes, checking nothing, so that tests can also build
// broken archives. Callers make a BuilderEntry with StoredEntry or CompressedEntry, change fields
// or call Scramble, and hand the entries to BuildArchive, which joins the EntryBytes of each.
// Values left unset are filled in only when the bytes are written, except that Scramble fixes the
// CRC at once; data changed after it no longer matches. BitWriter collects the bits of a
// compressed stream, highest bit first, and Finish pads the last byte with zeros.
class BitWriter {
  public:
    void Put(int count, uint32_t value) {
        for (int i = count - 1; i >= 0; --i) {
            current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1));
            if (++used_ == 8) Flush();
        }
    }
    std::string Finish() {
        while (used_ != 0) Put(1, 0);
        return bytes_;
    }

  private:
    void Flush() {
        bytes_.push_back(static_cast<char>(current_));
        current_ = 0;
        used_ = 0;
    }
    std::string bytes_;
    uint8_t current_ = 0;
    int used_ = 0;
};

// Lowest byte first, whatever the machine's own order: the mode 0x81A4 in two bytes becomes A4 81.
void PutLe(std::string& out, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Computes on the fly what a CRC-32 table would hold at index r, for the reflected polynomial;
// slower than a table, but with no table to get wrong.
uint32_t CrcTableEntry(uint32_t r) {
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    return r;
}

uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ CrcTableEntry((crc ^ byte) & 0xFF);
}

struct Keys {
    uint32_t k0, k1, k2;
};

// The order matters: k1 takes in the k0 just updated, and k2 is made from the new k1.
void Update(Keys& keys, uint8_t plain) {
    keys.k0 = CrcStep(keys.k0, plain);
    keys.k1 = keys.k1 + (keys.k0 & 0xFF);
    uint32_t t = keys.k1 * KEY_MULTIPLIER + 1;
    keys.k2 = CrcStep(t, static_cast<uint8_t>(keys.k1 >> 24));
}

uint8_t Keystream(const Keys& keys) {
    // temp is at most 0xFFFF, so the product stays below 2^32 and nothing is lost before the
    // shift.
    uint32_t temp = (keys.k2 & 0xFFFF) | 2;
    return static_cast<uint8_t>(((temp * (temp ^ 1)) >> 8) & 0xFF);
}

Keys InitKeys(const std::string& password) {
    Keys keys{KEY_INIT_0, KEY_INIT_1, KEY_INIT_2};
    for (char c : password) Update(keys, static_cast<uint8_t>(c));
    return keys;
}

// The keystream byte is taken before the keys move on, and they move on with the plain byte, not
// the scrambled one. A reader must therefore recover each byte before it can update its own keys.
uint8_t ScrambleOne(Keys& keys, uint8_t plain) {
    uint8_t k = Keystream(keys);
    Update(keys, plain);
    return static_cast<uint8_t>(plain ^ k);
}

}  // namespace

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) crc = CrcStep(crc, static_cast<uint8_t>(c));
    // Starting from all ones and inverting at the end gives the usual CRC-32; no bytes at all give
    // 0.
    return ~crc;
}

std::string LiteralStream(const std::string& content) {
    BitWriter bits;
    size_t done = 0;
    // The body runs at least once, so empty content still yields a block, with count 0: 43 header
    // bits, padded to 6 bytes.
    do {
        // The block count has 16 bits, hence the limit: 65536 bytes become blocks of 65535 and 1.
        // The next block follows at once, without padding to a whole byte.
        size_t block = std::min<size_t>(content.size() - done, 65535);
        bits.Put(16, static_cast<uint32_t>(block));
        bits.Put(5, 0);    // bit-length count 0: one symbol for every lookup
        bits.Put(5, 10);   // that symbol: length 10 - 2 = 8
        bits.Put(9, 256);  // 256 main lengths, each costing no bits
        bits.Put(4, 0);    // position count 0 ...
        bits.Put(4, 0);    // ... with slot 0 (no matches follow anyway)
        for (size_t i = 0; i < block; ++i) bits.Put(8, static_cast<uint8_t>(content[done + i]));
        done += block;
    } while (done < content.size());
    return bits.Finish();
}

BuilderEntry StoredEntry(const std::string& name, const std::string& content) {
    BuilderEntry entry;
    entry.name = name;
    entry.data = content;
    entry.method = 1;
    return entry;
}

BuilderEntry CompressedEntry(const std::string& name, const std::string& content) {
    BuilderEntry entry;
    entry.name = name;
    entry.data = LiteralStream(content);
    // Must be set here, because the default would be the length of the compressed stream.
    entry.originalSize = static_cast<uint32_t>(content.size());
    entry.method = 2;
    return entry;
}

void Scramble(BuilderEntry& entry, const std::string& password) {
    if (entry.method == 2) {
        Keys keys = InitKeys(password);
        for (char& c : entry.data)
            c = static_cast<char>(ScrambleOne(keys, static_cast<uint8_t>(c)));
    }
    entry.flags |= 4;
    // Taken after the loop above, so for method 2 it covers the scrambled bytes. A CRC the test
    // has already set is kept, and the check bytes follow from it.
    uint32_t crc = entry.entryCrc.value_or(Crc32(entry.data));
    entry.entryCrc = crc;
    // The check bytes start from fresh keys, not from the state the data left behind.
    Keys check = InitKeys(password);
    entry.passwordCheck[1] = ScrambleOne(check, static_cast<uint8_t>(crc & 0xFF));
    entry.passwordCheck[2] = ScrambleOne(check, static_cast<uint8_t>((crc >> 8) & 0xFF));
}

std::string EntryBytes(const BuilderEntry& entry) {
    std::string out = "\x67\x57\x04\x01";
    out.push_back(static_cast<char>(entry.versionMadeBy));
    out.push_back(static_cast<char>(entry.versionNeeded));
    // An override changes only the number written; the name itself still goes out in full, so a
    // test can make the two disagree.
    PutLe(out, 2, entry.nameLength.value_or(static_cast<uint16_t>(entry.name.size())));
    out += entry.name;
    uint32_t size = static_cast<uint32_t>(entry.data.size());
    PutLe(out, 4, entry.fileTime);
    PutLe(out, 2, entry.fileMode);
    PutLe(out, 2, entry.ownerId);
    PutLe(out, 2, entry.groupId);
    PutLe(out, 4, entry.compressedSize.value_or(size));
    PutLe(out, 4, entry.originalSize.value_or(size));
    PutLe(out, 4, entry.entryCrc.value_or(Crc32(entry.data)));
    out.push_back(static_cast<char>(entry.method));
    out.push_back(static_cast<char>(entry.hostSystem));
    out.push_back(static_cast<char>(entry.flags));
    out.push_back(static_cast<char>(entry.reserved));
    for (uint8_t b : entry.passwordCheck) out.push_back(static_cast<char>(b));
    PutLe(out, 2, entry.extraLength.value_or(static_cast<uint16_t>(entry.extra.size())));
    out += entry.extra;
    out += entry.data;
    return out;
}

std::string EndMarker() {
    // The defaults suffice: empty name and data give zero lengths, zero sizes and a CRC of 0.
    BuilderEntry marker;
    return EntryBytes(marker);
}

std::string BuildArchive(const std::vector<BuilderEntry>& entries, bool withEndMarker) {
    std::string out;
    for (const BuilderEntry& entry : entries) out += EntryBytes(entry);
    if (withEndMarker) out += EndMarker();
    return out;
}

}  // namespace arq::testing
