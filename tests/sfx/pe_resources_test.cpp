// Unit tests of the PE resource reader and writer on 64-bit (PE32+) and
// 32-bit (PE32) images built in memory: a code section, the resource section, a discardable
// relocation section behind it and bytes behind the last section, plus hostile variants (cut short,
// offsets past the end, loops, huge counts, random damage).
#include "tools/sfx/pe_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/launcher_mark.h"
#include "platform/payload_format.h"
#include "tools/sfx/payload_location.h"

namespace arq::sfx {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr size_t kPeAt = 0x40;
constexpr size_t kCoffAt = kPeAt + 4;
// The optional header starts at 0x58. With 240 bytes of it and three section headers of 40, the
// headers end at 0x1C0, below the code at 0x200; a fourth section header would still fit for
// PE32+, a fifth would not.
constexpr size_t kOptionalAt = kCoffAt + 20;
constexpr uint32_t kTextRva = 0x1000;
constexpr size_t kTextAt = 0x200;
constexpr size_t kPointerInText = 8;      // an address the relocations fix up
constexpr size_t kDebugEntryInText = 32;  // room for one debug directory entry
// One section alignment past the code, just as kRsrcAt is one file alignment past it. Address and
// file offset differ, so code that mixes up the two does not get by.
constexpr uint32_t kRsrcRva = 0x2000;
constexpr size_t kRsrcAt = 0x400;

// Little-endian whatever the host. The top byte is widened to unsigned before the shift, so a
// value of 0x80000000 or more does not turn negative on the way. Callers must keep all four bytes
// in range.
uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t Get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Keeps the low 16 bits of the value and drops the rest, which Put32 relies on when it splits its
// value into two halves.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
void Put64(Bytes& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
// Rounds up to a multiple: 0x201 to 0x200 gives 0x400, while 0x400 and 0 stay as they are. The
// step must not be zero.
uint64_t Align(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// The two kinds of image: PE32 has a 4-byte image base after a BaseOfData
// field and 4-byte stack and heap sizes, so its directories start 16 bytes
// earlier, and its code holds 32-bit addresses (HIGHLOW relocations).
struct Kind {
    bool pe32 = false;

    const char* Name() const { return pe32 ? "PE32" : "PE32+"; }
    // Sixteen directories of 8 bytes follow the fixed fields: 96 + 128 for PE32, 112 + 128 for
    // PE32+. BuildImage writes the matching count of 16.
    size_t OptionalSize() const { return pe32 ? 224 : 240; }
    size_t DirectoryCountAt() const { return kOptionalAt + (pe32 ? 92 : 108); }
    // For PE32+ the resource directory, index 2, is at 0x58 + 112 + 16 = 0xD8; for PE32 it is at
    // 0xC8.
    size_t DirectoryAt(size_t index) const { return kOptionalAt + (pe32 ? 96 : 112) + 8 * index; }
    size_t SectionAt(size_t index) const { return kOptionalAt + OptionalSize() + 40 * index; }
    uint64_t ImageBase() const { return pe32 ? 0x400000 : 0x140000000; }
    // The kind of address PutAddress writes: type 3 fixes up four bytes, type 10 eight. The two
    // must agree, or the relocation would cover half an address or run past it.
    unsigned RelocationType() const { return pe32 ? 3 : 10; }
    // An absolute address as the code holds it.
    void PutAddress(Bytes& b, size_t at, uint64_t v) const {
        if (pe32) return Put32(b, at, static_cast<uint32_t>(v));
        Put64(b, at, v);
    }
};
constexpr Kind kPe32Plus{false};
constexpr Kind kPe32{true};
constexpr Kind kKinds[] = {kPe32Plus, kPe32};

Bytes Pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The unused half of a key stays empty here and zero in Named, so that keys made by the two
// helpers compare equal to those the reader returns.
ResourceKey Id(uint32_t id) {
    return {false, id, {}};
}
ResourceKey Named(std::u16string name) {
    return {true, 0, std::move(name)};
}

// A resource with its own bytes, to build images from and compare with.
struct Res {
    ResourceKey type;
    ResourceKey name;
    uint32_t language = 0x409;
    uint32_t codepage = 0;
    Bytes data;
    // Compares key, language, code page and bytes, so one comparison of two lists shows a change
    // in any of them.
    friend bool operator==(const Res&, const Res&) = default;
};

// Characters outside ASCII are shown as question marks, so two different names can look alike in a
// failure message although they compare unequal.
std::ostream& operator<<(std::ostream& os, const ResourceKey& key) {
    if (!key.named) return os << key.id;
    os << '"';
    for (char16_t c : key.name) os << static_cast<char>(c < 128 ? c : '?');
    return os << '"';
}
// googletest calls this for failure messages. It prints the size in place of the data, and
// switches the stream back to decimal for the numbers that follow.
void PrintTo(const Res& r, std::ostream* os) {
    *os << "{" << r.type << "/" << r.name << " lang " << std::hex << r.language << std::dec
        << " cp " << r.codepage << ", " << r.data.size() << " bytes}";
}

// Copies the reader's entries into Res, so that they can be compared with the fixture's list and
// kept after the image is gone.
std::vector<Res> Owned(const ResourceList& list) {
    std::vector<Res> out;
    for (const Resource& r : list.resources) {
        out.push_back({r.type, r.name, r.language, r.codepage, {r.data.begin(), r.data.end()}});
    }
    return out;
}

// The language is not looked at: a payload in any language counts, which is how the tests find
// leftovers in a second one.
bool IsPayload(const Res& r) {
    return r.type == Id(PAYLOAD_RESOURCE_TYPE) && r.name == Id(PAYLOAD_RESOURCE_ID);
}

std::vector<Res> WithoutPayload(std::vector<Res> resources) {
    std::erase_if(resources, IsPayload);
    return resources;
}

// The launcher's resources as a resource compiler leaves them, in lookup order.
std::vector<Res> LauncherResources() {
    // Named types come first, then ids ascending, which is the order the reader is expected to
    // return, so the tests can compare its list with this one directly. Sizes such as 37 and 381
    // leave gaps that need padding.
    return {
        {Named(u"NOTES"), Named(u"README"), 0x409, 1252, Pattern(37, 1)},
        {Id(5), Id(101), 0x409, 0, Pattern(72, 2)},  // dialog
        {Id(6), Id(1), 0x409, 0, Pattern(54, 3)},    // string table
        {Id(16), Id(1), 0x409, 0, Pattern(204, 4)},  // version
        {Id(24), Id(1), 0x409, 0, Pattern(381, 5)},  // manifest
    };
}

// The defaults describe a PE32+ launcher without a payload; a test changes only what it is about.
struct Fixture {
    Kind kind = kPe32Plus;
    std::vector<Res> resources = LauncherResources();
    bool relocations = true;  // a .reloc section behind .rsrc
    Bytes overlay;            // behind the last section, named as the symbol table
    uint32_t lead = 0;        // bytes of other data in .rsrc before the tree
};

struct Built {
    Kind kind;
    Bytes bytes;
    // With T types, index 0 is the root, 1 to T are the type tables, and the name tables follow in
    // the same order. The damages address tables by these positions.
    std::vector<size_t> tables;  // file offsets: root, type tables, then name tables
    std::vector<size_t> leaves;  // file offsets of the data entries, in table order
    // File offsets of the length words of named keys: all type names come before the first
    // resource name, because that is the order in which the keys are written.
    std::vector<size_t> strings;
    // Stays 0 when the fixture has no relocation section, so a damage that uses it needs a fixture
    // with one.
    size_t relocations_at = 0;
};

// Lays the tree out unlike the writer, and in the order the resources are
// given: root, data, data entries, strings, then the type and name tables.
Bytes BuildTree(const std::vector<Res>& resources, uint32_t lead, Built& built) {
    // Groups keep the order in which their keys first appear, even when equal types are not next
    // to each other. They hold pointers into the caller's list, which must not change until the
    // tree is written.
    struct NameGroup {
        ResourceKey key;
        std::vector<const Res*> leaves;
    };
    struct TypeGroup {
        ResourceKey key;
        std::vector<NameGroup> names;
    };
    std::vector<TypeGroup> types;
    for (const Res& r : resources) {
        auto t = std::find_if(types.begin(), types.end(), [&](auto& g) { return g.key == r.type; });
        if (t == types.end()) t = types.insert(types.end(), {r.type, {}});
        auto n = std::find_if(t->names.begin(), t->names.end(),
                              [&](auto& g) { return g.key == r.name; });
        if (n == t->names.end()) n = t->names.insert(t->names.end(), {r.name, {}});
        n->leaves.push_back(&r);
    }
    // First pass: only positions are worked out. The root takes a header of 16 bytes and 8 for
    // each type, so five types put the first data at 56.
    size_t at = 16 + 8 * types.size();
    std::vector<size_t> data_at;
    for (auto& t : types)
        for (auto& n : t.names)
            for (const Res* r : n.leaves) {
                // Only 4-byte alignment, so the writer cannot pass the 8-byte check by keeping old
                // positions: in the default fixture the last resource starts at 428, which is no
                // multiple of 8.
                at = Align(at, 4);
                data_at.push_back(at);
                at += r->data.size();
            }
    at = Align(at, 4);
    const size_t entries_at = at;
    at += 16 * data_at.size();
    // A length word and two bytes for each character, with no terminator: "NOTES" takes 12 bytes.
    // A numeric key takes none.
    auto string_size = [](const ResourceKey& k) { return k.named ? 2 + 2 * k.name.size() : 0; };
    std::vector<size_t> type_string_at, name_string_at;
    for (auto& t : types) {
        // Recorded for numeric keys too, though they use no space, so that the list can be indexed
        // by the group's number.
        type_string_at.push_back(at);
        at += string_size(t.key);
        for (auto& n : t.names) {
            name_string_at.push_back(at);
            at += string_size(n.key);
        }
    }
    at = Align(at, 4);
    std::vector<size_t> tables{0};
    for (auto& t : types) {
        tables.push_back(at);
        at += 16 + 8 * t.names.size();
    }
    for (auto& t : types)
        for (auto& n : t.names) {
            tables.push_back(at);
            at += 16 + 8 * n.leaves.size();
        }

    // Second pass: all positions are known, so pieces can be written in any order. Header fields
    // that are not set below stay zero.
    Bytes out(at, 0);
    // Writes the first half of a table entry. A numeric key is stored as it is; a named one
    // becomes the offset of its string from the root, with the top bit set to tell the two apart.
    auto put_key = [&](size_t entry, const ResourceKey& key, size_t string_at) {
        if (!key.named) return Put32(out, entry, key.id);
        Put32(out, entry, static_cast<uint32_t>(string_at) | 0x80000000u);
        Put16(out, string_at, static_cast<uint32_t>(key.name.size()));
        for (size_t i = 0; i < key.name.size(); ++i) Put16(out, string_at + 2 + 2 * i, key.name[i]);
        built.strings.push_back(kRsrcAt + lead + string_at);
    };
    auto put_header = [&](size_t table, size_t named, size_t count) {
        Put16(out, table + 12, static_cast<uint32_t>(named));
        Put16(out, table + 14, static_cast<uint32_t>(count - named));
    };
    // Only counts the named keys and does not move them to the front. An input that mixes them
    // with ids therefore gives tables out of order, which the sorting test makes use of.
    auto named_in = [](const auto& groups) {
        return std::count_if(groups.begin(), groups.end(), [](auto& g) { return g.key.named; });
    };
    put_header(0, named_in(types), types.size());
    // next_table walks through the table list once: the first loop uses up the type tables, the
    // second goes on with the name tables. The other two indices run across all types and never
    // restart.
    size_t next_table = 1, name_index = 0, leaf_index = 0;
    for (size_t ti = 0; ti < types.size(); ++ti) {
        put_key(16 + 8 * ti, types[ti].key, type_string_at[ti]);
        // The top bit marks the target as another table. The language entries further down leave
        // it clear, since they lead to a data entry.
        Put32(out, 16 + 8 * ti + 4, static_cast<uint32_t>(tables[next_table++]) | 0x80000000u);
    }
    for (size_t ti = 0; ti < types.size(); ++ti) {
        const size_t table = tables[1 + ti];
        put_header(table, named_in(types[ti].names), types[ti].names.size());
        for (size_t ni = 0; ni < types[ti].names.size(); ++ni, ++name_index) {
            const NameGroup& n = types[ti].names[ni];
            put_key(table + 16 + 8 * ni, n.key, name_string_at[name_index]);
            Put32(out, table + 16 + 8 * ni + 4,
                  static_cast<uint32_t>(tables[next_table]) | 0x80000000u);
            const size_t name_table = tables[next_table++];
            put_header(name_table, 0, n.leaves.size());
            for (size_t li = 0; li < n.leaves.size(); ++li, ++leaf_index) {
                const Res& r = *n.leaves[li];
                const size_t entry = entries_at + 16 * leaf_index;
                Put32(out, name_table + 16 + 8 * li, r.language);
                Put32(out, name_table + 16 + 8 * li + 4, static_cast<uint32_t>(entry));
                // Unlike the offsets in the tables, which count from the root, a data entry holds
                // an address in the loaded image, so the section's address and the lead have to be
                // added.
                Put32(out, entry, kRsrcRva + lead + static_cast<uint32_t>(data_at[leaf_index]));
                Put32(out, entry + 4, static_cast<uint32_t>(r.data.size()));
                Put32(out, entry + 8, r.codepage);
                std::copy(r.data.begin(), r.data.end(), out.begin() + data_at[leaf_index]);
                built.leaves.push_back(kRsrcAt + lead + entry);
            }
        }
    }
    for (size_t t : tables) built.tables.push_back(kRsrcAt + lead + t);
    // Done last, so that every offset above could count from the root. The recorded file offsets
    // and the data addresses already include the lead.
    out.insert(out.begin(), lead, 0xEE);
    return out;
}

Built BuildImage(const Fixture& f) {
    const Kind& k = f.kind;
    Built built;
    built.kind = k;
    const Bytes rsrc = BuildTree(f.resources, f.lead, built);
    const uint32_t rsrc_raw = static_cast<uint32_t>(Align(rsrc.size(), kFileAlignment));
    // With the default fixture the tree is 1160 bytes: 0x600 in the file, so the relocations
    // follow at offset 0xA00, and in memory they start at the next page, 0x3000.
    const uint32_t reloc_rva =
        static_cast<uint32_t>(Align(kRsrcRva + rsrc.size(), kSectionAlignment));
    const size_t reloc_at = kRsrcAt + rsrc_raw;
    const size_t sections = f.relocations ? 3 : 2;
    Bytes img(reloc_at + (f.relocations ? kFileAlignment : 0), 0);

    img[0] = 'M';
    img[1] = 'Z';
    Put32(img, 0x3C, kPeAt);
    Put32(img, kPeAt, 0x00004550);
    Put16(img, kCoffAt, k.pe32 ? 0x14C : 0x8664);
    Put16(img, kCoffAt + 2, static_cast<uint32_t>(sections));
    Put16(img, kCoffAt + 16, static_cast<uint32_t>(k.OptionalSize()));
    Put16(img, kCoffAt + 18, k.pe32 ? 0x0102 : 0x0022);
    Put16(img, kOptionalAt, k.pe32 ? 0x10B : 0x20B);
    Put32(img, kOptionalAt + 4, kFileAlignment);  // SizeOfCode
    // Sum of the raw sizes of the two data sections. ExpectSoundLayout later checks that it
    // changes by as much as the resource section does.
    Put32(img, kOptionalAt + 8, rsrc_raw + (f.relocations ? kFileAlignment : 0));
    Put32(img, kOptionalAt + 16, kTextRva);
    Put32(img, kOptionalAt + 20, kTextRva);
    // One kind has two 4-byte fields here, the other one of 8 bytes. Both end at offset 32, so the
    // fields written below share their offsets.
    if (k.pe32) {
        Put32(img, kOptionalAt + 24, kRsrcRva);  // BaseOfData
        Put32(img, kOptionalAt + 28, static_cast<uint32_t>(k.ImageBase()));
    } else {
        Put64(img, kOptionalAt + 24, k.ImageBase());
    }
    Put32(img, kOptionalAt + 32, kSectionAlignment);
    Put32(img, kOptionalAt + 36, kFileAlignment);
    Put16(img, kOptionalAt + 40, 6);
    Put16(img, kOptionalAt + 48, 6);
    // End of the last section by its virtual size, not its size in the file: the relocations are
    // 12 bytes long although they fill 0x200.
    const uint32_t image_end = f.relocations ? reloc_rva + 12 : kRsrcRva + uint32_t(rsrc.size());
    Put32(img, kOptionalAt + 56, static_cast<uint32_t>(Align(image_end, kSectionAlignment)));
    Put32(img, kOptionalAt + 60, 0x200);
    Put16(img, kOptionalAt + 68, 3);
    Put16(img, kOptionalAt + 70, 0x160);
    Put32(img, k.DirectoryCountAt(), 16);
    // The directory names the tree, not the section: a lead moves its address forward and shortens
    // its size, while the section header still covers both.
    Put32(img, k.DirectoryAt(2), kRsrcRva + f.lead);
    Put32(img, k.DirectoryAt(2) + 4, static_cast<uint32_t>(rsrc.size() - f.lead));

    auto section = [&](size_t i, const char* name, uint32_t vs, uint32_t rva, uint32_t raw,
                       size_t at, uint32_t flags) {
        const size_t header = k.SectionAt(i);
        // Copied without a terminator; the zeroed image pads the rest. The field has 8 bytes, so a
        // longer name would run into the virtual size.
        std::copy(name, name + std::char_traits<char>::length(name), img.begin() + header);
        Put32(img, header + 8, vs);
        Put32(img, header + 12, rva);
        Put32(img, header + 16, raw);
        Put32(img, header + 20, static_cast<uint32_t>(at));
        Put32(img, header + 36, flags);
    };
    section(0, ".text", 0x40, kTextRva, kFileAlignment, kTextAt, 0x60000020);
    section(1, ".rsrc", static_cast<uint32_t>(rsrc.size()), kRsrcRva, rsrc_raw, kRsrcAt,
            0xC0000040);
    img[kTextAt] = 0xC3;
    // Points into the code itself, so moving or resizing the resources does not make it stale. One
    // of the damages redirects it into the resource section.
    k.PutAddress(img, kTextAt + kPointerInText, k.ImageBase() + kTextRva);
    std::copy(rsrc.begin(), rsrc.end(), img.begin() + kRsrcAt);
    if (f.relocations) {
        section(2, ".reloc", 12, reloc_rva, kFileAlignment, reloc_at, 0x42000040);
        Put32(img, k.DirectoryAt(5), reloc_rva);
        Put32(img, k.DirectoryAt(5) + 4, 12);
        Put32(img, reloc_at, kTextRva);  // one block: the pointer in .text, then padding
        Put32(img, reloc_at + 4, 12);
        // The top four bits hold the type and the low twelve the offset in the page: 0xA008 for
        // PE32+ and 0x3008 for PE32. With the 8-byte block header and two bytes of padding that
        // makes the 12 above.
        Put16(img, reloc_at + 8, (k.RelocationType() << 12) | kPointerInText);
        built.relocations_at = reloc_at;
    }
    if (!f.overlay.empty()) {
        // Gives the writer a file offset beyond the sections that has to move along with the
        // overlay. Without an overlay the field stays 0 and must remain so.
        Put32(img, kCoffAt + 8, static_cast<uint32_t>(img.size()));
        img.insert(img.end(), f.overlay.begin(), f.overlay.end());
    }
    built.bytes = std::move(img);
    return built;
}

// The checksum written the long way: all 16-bit words summed at once, the
// carries folded back in at the end.
uint32_t ReferenceChecksum(Bytes image) {
    // Taken before the padding byte is added, because the real length goes into the result. The
    // image is a copy, so clearing its checksum field does not touch the caller's.
    const size_t length = image.size();
    Put32(image, kOptionalAt + 64, 0);
    image.push_back(0);  // an odd last byte counts as the low half of a word
    uint64_t sum = 0;
    // With an even length the added byte has no partner and the loop leaves it out; with an odd
    // length it completes the last word.
    for (size_t i = 0; i + 1 < image.size(); i += 2) sum += Get16(image, i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The loop above repeats because a fold can carry again: 0x2FFFF becomes 0x10001 and only then
    // 2. The length is added after folding and is not folded itself.
    return static_cast<uint32_t>(sum + length);
}

struct Sec {
    // In the order of the section header's fields: size in memory, address, size in the file, file
    // offset. SectionOf fills them by position, so the order must not change.
    uint32_t vs, rva, raw, at;
};
Sec SectionOf(const Kind& k, const Bytes& img, size_t i) {
    const size_t at = k.SectionAt(i);
    return {Get32(img, at + 8), Get32(img, at + 12), Get32(img, at + 16), Get32(img, at + 20)};
}
// Does not check its range; callers first make sure that the image reaches that far.
Bytes Slice(const Bytes& img, size_t at, size_t size) {
    return {img.begin() + at, img.begin() + at + size};
}

// Checks the headers of a written image against its input: the resource
// section and directory agree, what lies behind moved whole and unchanged,
// sizes and checksum are recomputed.
void ExpectSoundLayout(const Fixture& f, const Bytes& in, const Bytes& out) {
    const Kind& k = f.kind;
    const size_t count = Get16(in, kCoffAt + 2);
    // Fatal, since the checks below find sections by index: 1 is the resource section and 2, if
    // there, the relocations, as BuildImage lays them out.
    ASSERT_EQ(Get16(out, kCoffAt + 2), count);
    const Sec rsrc_in = SectionOf(k, in, 1), rsrc = SectionOf(k, out, 1);
    EXPECT_EQ(rsrc.rva, kRsrcRva);
    EXPECT_EQ(rsrc.at, kRsrcAt);
    EXPECT_EQ(rsrc.raw, Align(rsrc.vs, kFileAlignment));
    EXPECT_EQ(Get32(out, k.DirectoryAt(2)), rsrc.rva);
    EXPECT_EQ(Get32(out, k.DirectoryAt(2) + 4), rsrc.vs);
    // Takes the input's first 0x400 bytes, copies in the output's values for the fields that may
    // change, and compares the whole. Any other difference in the headers or the code shows up;
    // the exempted values have their own checks around this one.
    EXPECT_EQ(Slice(out, 0, kRsrcAt), [&] {
        Bytes head = Slice(in, 0, kRsrcAt);  // all but the fields a rewrite changes
        for (size_t field :
             {kOptionalAt + 8, kOptionalAt + 56, kOptionalAt + 64, k.DirectoryAt(2) + 4,
              k.DirectoryAt(5), kCoffAt + 8, k.SectionAt(1) + 8, k.SectionAt(1) + 16,
              k.SectionAt(2) + 12, k.SectionAt(2) + 20})
            Put32(head, field, Get32(out, field));
        return head;
    }());
    const Sec last = SectionOf(k, out, count - 1);
    if (f.relocations) {
        const Sec reloc_in = SectionOf(k, in, 2);
        EXPECT_EQ(last.rva, Align(rsrc.rva + rsrc.vs, kSectionAlignment));
        EXPECT_EQ(last.at, rsrc.at + rsrc.raw);
        EXPECT_EQ(Get32(out, k.DirectoryAt(5)), last.rva);
        // The relocation section is moved but not edited: what it fixes up lies in the code, whose
        // address stays the same.
        EXPECT_EQ(Slice(out, last.at, last.raw), Slice(in, reloc_in.at, reloc_in.raw));
    }
    // Whatever follows the last section must be the overlay, byte for byte, with neither padding
    // before it nor leftovers of a longer old file after it.
    const size_t end = last.at + last.raw;
    ASSERT_GE(out.size(), end);
    EXPECT_EQ(Slice(out, end, out.size() - end), f.overlay);
    EXPECT_EQ(Get32(out, kCoffAt + 8), f.overlay.empty() ? 0 : end);
    EXPECT_EQ(Get32(out, kOptionalAt + 56), Align(last.rva + last.vs, kSectionAlignment));
    // Both sides are unsigned 32-bit differences. When the section shrinks they wrap around in the
    // same way, so the comparison holds for smaller payloads too.
    EXPECT_EQ(Get32(out, kOptionalAt + 8) - Get32(in, kOptionalAt + 8), rsrc.raw - rsrc_in.raw);
    EXPECT_EQ(Get32(out, kOptionalAt + 64), ReferenceChecksum(out));
}

// The tree in `img` as the loader needs it: in every table named keys first
// (their count in the header), names ascending ignoring ASCII case, then ids
// strictly ascending; and every resource's data 8-byte aligned, since dialog
// templates and version blocks are read in place as aligned structures.
void ExpectLoaderReadyTree(const Kind& k, const Bytes& img) {
    const size_t rsrc = SectionOf(k, img, 1).at;
    // Folds only a to z, and takes its argument by value, so the name remembered for the next
    // comparison keeps its case.
    auto upper = [](std::u16string s) {
        for (char16_t& c : s) c = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
        return s;
    };
    // The lambda gets itself as an argument, since it cannot call itself by name. It goes down
    // three levels, type, name and language, and stops there whatever the tables say.
    auto walk = [&](auto& self, size_t table, int level) -> void {
        const size_t named = Get16(img, rsrc + table + 12);
        const size_t count = named + Get16(img, rsrc + table + 14);
        // Both are empty at the start of each table, so a first entry is not compared with
        // anything and the order is checked only within one table.
        std::optional<std::u16string> previous_name;
        std::optional<uint32_t> previous_id;
        for (size_t i = 0; i < count; ++i) {
            const size_t entry = rsrc + table + 16 + 8 * i;
            const uint32_t key = Get32(img, entry);
            const bool is_named = (key & 0x80000000u) != 0;
            EXPECT_EQ(is_named, i < named) << "level " << level << " entry " << i;
            if (is_named) {
                const size_t at = rsrc + (key & 0x7FFFFFFF);
                std::u16string name;
                for (size_t k = 0; k < Get16(img, at); ++k)
                    name += char16_t(Get16(img, at + 2 + 2 * k));
                if (previous_name) {
                    // Strictly less, so two names that differ only in case count as a duplicate
                    // and fail as well.
                    EXPECT_LT(upper(*previous_name), upper(name)) << "level " << level;
                }
                previous_name = name;
            } else {
                if (previous_id) {
                    EXPECT_LT(*previous_id, key) << "level " << level;
                }
                previous_id = key;
            }
            const uint32_t target = Get32(img, entry + 4) & 0x7FFFFFFF;
            if (level < 2) {
                self(self, target, level + 1);
            } else {
                // At the third level the target is a data entry, and its first field is the
                // address of the data.
                EXPECT_EQ(Get32(img, rsrc + target) % 8, 0u) << "data of language " << key;
            }
        }
    };
    walk(walk, 0, 0);
}

TEST(PeReadTest, ListsEveryResourceAndFindsThePayload) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.Name());
        Fixture f;
        f.kind = kind;
        // Type 256 sorts behind every other id of the fixture, so the list stays in order and can
        // be compared as it is.
        f.resources.push_back(
            {Id(PAYLOAD_RESOURCE_TYPE), Id(PAYLOAD_RESOURCE_ID), 0x409, 0, Pattern(999, 6)});
        const Built img = BuildImage(f);
        const ResourceList list = ReadResources(img.bytes);
        ASSERT_EQ(list.status, PeStatus::kOk);
        EXPECT_EQ(Owned(list), f.resources);

        const PayloadView payload = FindPayload(img.bytes);
        ASSERT_EQ(payload.status, PeStatus::kOk);
        EXPECT_EQ(Bytes(payload.bytes.begin(), payload.bytes.end()), f.resources.back().data);
        EXPECT_EQ(payload.language, 0x409u);

        Fixture bare;
        bare.kind = kind;
        EXPECT_EQ(FindPayload(BuildImage(bare).bytes).status, PeStatus::kNoPayload);
    }
}

// The higher language is put first and the sizes differ, so neither the order in the file nor a
// mixed-up entry can give the expected answer.
TEST(PeReadTest, OfSeveralPayloadLanguagesTheLowestIsFound) {
    Fixture f;
    f.resources.push_back({Id(256), Id(100), 0x409, 0, Pattern(10, 7)});
    f.resources.push_back({Id(256), Id(100), 0x407, 0, Pattern(20, 8)});
    const PayloadView payload = FindPayload(BuildImage(f).bytes);
    ASSERT_EQ(payload.status, PeStatus::kOk);
    EXPECT_EQ(payload.language, 0x407u);
    EXPECT_EQ(payload.bytes.size(), 20u);
}

struct WriteCase {
    const char* what;
    std::optional<size_t> existing;  // size of a payload already there
    size_t size;                     // of the new one
    // False makes the resources the last section, so that nothing has to move behind them except
    // an overlay.
    bool relocations;
    size_t overlay;
};

// The sizes cover no data, an odd length and, with 5000 bytes, a section that outgrows one page
// and pushes the relocations to a later address. The replacements go both ways, because a
// shrinking section must also pull back what follows it.
const WriteCase kWriteCases[] = {
    {"NewEmpty", std::nullopt, 0, true, 0},
    {"NewOddSized", std::nullopt, 7, true, 0},
    {"NewPastThePage", std::nullopt, 5000, true, 0},
    {"NewWithOverlay", std::nullopt, 600, true, 77},
    {"NewResourcesLast", std::nullopt, 600, false, 33},
    {"ReplacedByBigger", 100, 70000, true, 41},
    {"ReplacedBySmaller", 70000, 3, true, 41},
    {"ReplacedLastBySmaller", 9000, 1, false, 0},
};

// A test name for a case on a kind of image.
template <class Case>
std::string CaseName(const Case& c, const Kind& kind) {
    // Appends the kind with letters only; Kind::Name() cannot be used because googletest does not
    // allow the plus sign in test names.
    return std::string(c.what) + (kind.pe32 ? "_Pe32" : "_Pe32Plus");
}

class PeWriteTest : public ::testing::TestWithParam<std::tuple<WriteCase, Kind>> {};

TEST_P(PeWriteTest, PayloadIsWrittenAndAllElseKept) {
    const auto& [c, kind] = GetParam();
    Fixture f;
    f.kind = kind;
    f.relocations = c.relocations;
    f.overlay = Pattern(c.overlay, 9);
    if (c.existing) {
        // Put between types 6 and 16, where 256 does not belong, so the input tree is out of order
        // and the writer has to sort it.
        f.resources.insert(f.resources.begin() + 3,
                           {Id(256), Id(100), 0x407, 1252, Pattern(*c.existing, 10)});
    }
    const Built in = BuildImage(f);
    const Bytes payload = Pattern(c.size, 11);

    const PeImage out = WritePayload(in.bytes, payload);
    ASSERT_EQ(out.status, PeStatus::kOk);
    const PayloadView found = FindPayload(out.bytes);
    ASSERT_EQ(found.status, PeStatus::kOk);
    EXPECT_EQ(Bytes(found.bytes.begin(), found.bytes.end()), payload);
    const ResourceList after = ReadResources(out.bytes);
    ASSERT_EQ(after.status, PeStatus::kOk);
    EXPECT_EQ(WithoutPayload(Owned(after)), WithoutPayload(f.resources));
    // A replaced payload keeps its language and code page; a new one is neutral.
    const auto written = std::find_if(after.resources.begin(), after.resources.end(),
                                      [](const Resource& r) { return r.type == Id(256); });
    ASSERT_NE(written, after.resources.end());
    EXPECT_EQ(written->language, c.existing ? 0x407u : 0u);
    EXPECT_EQ(written->codepage, c.existing ? 1252u : 0u);
    // Given the input as well as the output, because most of its checks are about what must not
    // have changed.
    ExpectSoundLayout(f, in.bytes, out.bytes);
    ExpectLoaderReadyTree(f.kind, out.bytes);

    // Writing the same payload again changes nothing: the tree, the layout and
    // the checksum all come out the same from the writer's own output.
    const PeImage again = WritePayload(out.bytes, payload);
    ASSERT_EQ(again.status, PeStatus::kOk);
    EXPECT_EQ(again.bytes, out.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeWriteTest,
                         ::testing::Combine(::testing::ValuesIn(kWriteCases),
                                            ::testing::ValuesIn(kKinds)),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param), std::get<1>(info.param));
                         });

TEST(PeWriteOrderTest, TablesComeOutSortedWhateverTheInputOrder) {
    Fixture f;
    // Types, names and languages are each out of order. "Beta" and "alpha" show that case is
    // ignored: by plain character values B comes before a, but the loader needs ALPHA before BETA.
    // Type 300 makes the payload's type land inside the table and not at its end.
    f.resources = {
        {Id(24), Id(1), 0x409, 0, Pattern(5, 1)},
        {Id(6), Id(3), 0x409, 0, Pattern(6, 2)},
        {Id(6), Named(u"zeta"), 0x409, 0, Pattern(7, 3)},
        {Id(6), Id(2), 0x409, 0, Pattern(8, 4)},
        {Named(u"Beta"), Id(7), 0x409, 0, Pattern(9, 5)},
        {Named(u"alpha"), Id(7), 0x409, 0, Pattern(10, 6)},
        {Id(6), Named(u"ALPHA"), 0x409, 0, Pattern(11, 7)},
        {Id(5), Id(9), 0x809, 0, Pattern(12, 8)},
        {Id(5), Id(9), 0x407, 0, Pattern(13, 9)},
        {Id(300), Id(1), 0x409, 0, Pattern(14, 10)},
    };
    const Built in = BuildImage(f);
    const PeImage out = WritePayload(in.bytes, Pattern(50, 11));
    ASSERT_EQ(out.status, PeStatus::kOk);
    ExpectLoaderReadyTree(f.kind, out.bytes);
    const ResourceList before = ReadResources(in.bytes), after = ReadResources(out.bytes);
    ASSERT_EQ(after.status, PeStatus::kOk);
    // The input's tables are unsorted and the output's are sorted, so this holds only if the
    // reader lists both in the same order, whatever order the tables have.
    EXPECT_EQ(WithoutPayload(Owned(after)), Owned(before));
}

// Bytes of all ones make the 16-bit sum carry again after the first fold.
TEST(PeWriteTest, ChecksumFoldsEveryCarryBack) {
    // The payload alone is 100000 words of 0xFFFF, a sum of 6553500000. Folding once gives 131070,
    // still more than 16 bits, and folding again gives 65535.
    const PeImage out = WritePayload(BuildImage(Fixture{}).bytes, Bytes(200000, 0xFF));
    ASSERT_EQ(out.status, PeStatus::kOk);
    EXPECT_EQ(Get32(out.bytes, kOptionalAt + 64), ReferenceChecksum(out.bytes));
}

// The new payload takes the place of both old ones under the lower language, 0x407. The resource
// with type 256 but name 101 shows that the type alone does not make a payload.
TEST(PeWriteOrderTest, OtherLanguagesOfThePayloadAreDropped) {
    Fixture f;
    f.resources.push_back({Id(256), Id(100), 0x409, 0, Pattern(10, 1)});
    f.resources.push_back({Id(256), Id(100), 0x407, 0, Pattern(20, 2)});
    f.resources.push_back({Id(256), Id(101), 0x409, 0, Pattern(30, 3)});  // not the payload
    const PeImage out = WritePayload(BuildImage(f).bytes, Pattern(40, 4));
    ASSERT_EQ(out.status, PeStatus::kOk);
    std::vector<Res> payloads = Owned(ReadResources(out.bytes));
    std::erase_if(payloads, [](const Res& r) { return !IsPayload(r); });
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].language, 0x407u);
    EXPECT_EQ(payloads[0].data, Pattern(40, 4));
    EXPECT_EQ(WithoutPayload(Owned(ReadResources(out.bytes))), WithoutPayload(f.resources));
}

// A damaging change to a built image and what reading and writing must say.
struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they
    // need, offsets included, comes from Built.
    void (*apply)(Built&);
    std::optional<PeStatus> read;  // none: reading is not affected
    PeStatus write;
};

// Three types (one named) with one name each: tables 1-3 are the type
// tables, 4-6 the name tables.
Fixture SmallFixture(Kind kind = kPe32Plus) {
    Fixture f;
    f.kind = kind;
    // In order and without a payload. The named type makes strings[0] the length of "NOTES", and
    // leaves[1] belongs to the dialog.
    f.resources = {{Named(u"NOTES"), Named(u"README"), 0x409, 0, Pattern(37, 1)},
                   {Id(5), Id(101), 0x409, 0, Pattern(72, 2)},
                   {Id(6), Id(1), 0x409, 0, Pattern(54, 3)}};
    return f;
}

// Within a table, offset 12 holds the two counts, 16 the first key and 20 its target; the next
// entries follow 8 bytes apart. So root + 28 is the second type's target, and root + 32 the third
// type's key.
const Damage kDamages[] = {
    {"NoMz", [](Built& b) { b.bytes[1] = 'X'; }, PeStatus::kNotPe, PeStatus::kNotPe},
    {"PeHeaderPastEnd", [](Built& b) { Put32(b.bytes, 0x3C, 0xFFFFFFF0); }, PeStatus::kNotPe,
     PeStatus::kNotPe},
    {"OptionalHeaderPastEnd", [](Built& b) { Put16(b.bytes, kCoffAt + 16, 0xFFFF); },
     PeStatus::kNotPe, PeStatus::kNotPe},
    {"RomImage", [](Built& b) { Put16(b.bytes, kOptionalAt, 0x107); }, PeStatus::kUnknownKind,
     PeStatus::kUnknownKind},
    {"HugeDirectoryCount", [](Built& b) { Put32(b.bytes, b.kind.DirectoryCountAt(), 0xFFFFFFFF); },
     PeStatus::kBadHeaders, PeStatus::kBadHeaders},
    {"HugeSectionCount", [](Built& b) { Put16(b.bytes, kCoffAt + 2, 0xFFFF); },
     PeStatus::kBadHeaders, PeStatus::kBadHeaders},
    {"ZeroFileAlignment", [](Built& b) { Put32(b.bytes, kOptionalAt + 36, 0); },
     PeStatus::kBadHeaders, PeStatus::kBadHeaders},
    {"OddSectionAlignment", [](Built& b) { Put32(b.bytes, kOptionalAt + 32, 0x1001); },
     PeStatus::kBadHeaders, PeStatus::kBadHeaders},
    {"SectionDataPastEnd", [](Built& b) { Put32(b.bytes, b.kind.SectionAt(1) + 20, 0xFFFFFE00); },
     PeStatus::kBadHeaders, PeStatus::kBadHeaders},
    {"SectionsOverlap", [](Built& b) { Put32(b.bytes, b.kind.SectionAt(1) + 12, kTextRva); },
     PeStatus::kBadHeaders, PeStatus::kBadHeaders},
    {"NoResourceDirectory", [](Built& b) { Put64(b.bytes, b.kind.DirectoryAt(2), 0); },
     PeStatus::kNoResources, PeStatus::kNoResources},
    {"ResourceDirectoryOutsideSections",
     [](Built& b) { Put32(b.bytes, b.kind.DirectoryAt(2), 0x7FFF0000); }, PeStatus::kBadResources,
     PeStatus::kBadResources},
    {"TableOffsetPastEnd", [](Built& b) { Put32(b.bytes, b.tables[0] + 20, 0xFFFFFFF0); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"TypeLoopsToRoot", [](Built& b) { Put32(b.bytes, b.tables[0] + 20, 0x80000000); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"NameLoopsToRoot", [](Built& b) { Put32(b.bytes, b.tables[2] + 20, 0x80000000); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"TypesShareANameTable",
     [](Built& b) { Put32(b.bytes, b.tables[0] + 28, Get32(b.bytes, b.tables[0] + 20)); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"DataWhereATableBelongs",
     [](Built& b) { Put32(b.bytes, b.tables[1] + 20, Get32(b.bytes, b.tables[4] + 20)); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"TableWhereDataBelongs",
     [](Built& b) { Put32(b.bytes, b.tables[5] + 20, Get32(b.bytes, b.tables[2] + 20)); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"HugeEntryCounts", [](Built& b) { Put32(b.bytes, b.tables[0] + 12, 0xFFFFFFFF); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"DuplicateIds",
     [](Built& b) { Put32(b.bytes, b.tables[0] + 24, Get32(b.bytes, b.tables[0] + 32)); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"NameOffsetPastEnd", [](Built& b) { Put32(b.bytes, b.tables[0] + 16, 0xFFFFFFFF); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"NameLengthPastEnd", [](Built& b) { Put16(b.bytes, b.strings[0], 0xFFFF); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"DataAddressPastImage", [](Built& b) { Put32(b.bytes, b.leaves[1], 0x7FFFFFF0); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"DataAddressWraps", [](Built& b) { Put32(b.bytes, b.leaves[1], 0xFFFFFFF0); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"HugeDataSize", [](Built& b) { Put32(b.bytes, b.leaves[1] + 4, 0xFFFFFFFF); },
     PeStatus::kBadResources, PeStatus::kBadResources},
    // A section with no bytes in the file may have any raw pointer; an empty
    // resource inside it must not be placed there.
    {"EmptyDataInASectionWithoutFileBytes",
     [](Built& b) {
         // Leaves the relocation section without bytes in the file and with an offset far past its
         // end, then points the dialog at that section's address with size 0. An empty range must
         // not be accepted merely because it reads nothing.
         Put32(b.bytes, b.kind.SectionAt(2) + 16, 0);
         Put32(b.bytes, b.kind.SectionAt(2) + 20, 0xFFFFFF00);
         Put32(b.bytes, b.leaves[1], Get32(b.bytes, b.kind.SectionAt(2) + 12));
         Put32(b.bytes, b.leaves[1] + 4, 0);
     },
     PeStatus::kBadResources, PeStatus::kBadResources},
    {"Signed",
     [](Built& b) {
         // Both fields of the certificate table's directory entry are set. Reading goes on as
         // usual, but a write is refused, since changed bytes would no longer match a signature.
         Put32(b.bytes, b.kind.DirectoryAt(4), 0x2000);
         Put32(b.bytes, b.kind.DirectoryAt(4) + 4, 8);
     },
     std::nullopt, PeStatus::kSigned},
    {"BadRelocationBlock", [](Built& b) { Put32(b.bytes, b.relocations_at + 4, 0); }, std::nullopt,
     PeStatus::kBadHeaders},
    {"LoadedSectionBehindResources",
     [](Built& b) { Put32(b.bytes, b.kind.SectionAt(2) + 36, 0x40000040); }, std::nullopt,
     PeStatus::kUnmovableLayout},
    {"OtherDirectoryBehindResources",
     [](Built& b) {
         // The directory now names bytes in the relocation section. A growing resource section
         // would move them, and nothing but the base relocation entry is known to move along.
         Put32(b.bytes, b.kind.DirectoryAt(9), Get32(b.bytes, b.kind.SectionAt(2) + 12));
         Put32(b.bytes, b.kind.DirectoryAt(9) + 4, 4);
     },
     std::nullopt, PeStatus::kUnmovableLayout},
    {"RelocationInsideResources", [](Built& b) { Put32(b.bytes, b.relocations_at, kRsrcRva); },
     std::nullopt, PeStatus::kUnmovableLayout},
    {"RelocatedPointerIntoResources",
     [](Built& b) {
         // The code now holds the address of something in the resource tree. The writer lays the
         // tree out anew, so the pointer would lead to other bytes.
         b.kind.PutAddress(b.bytes, kTextAt + kPointerInText, b.kind.ImageBase() + kRsrcRva + 16);
     },
     std::nullopt, PeStatus::kUnmovableLayout},
    {"DebugDataBehindResources",
     [](Built& b) {
         // Sets up one debug entry of 28 bytes in the code section. Its last field, at 24, is a
         // file offset, here that of the relocation section, which a write may shift.
         Put32(b.bytes, b.kind.DirectoryAt(6), kTextRva + kDebugEntryInText);
         Put32(b.bytes, b.kind.DirectoryAt(6) + 4, 28);
         Put32(b.bytes, kTextAt + kDebugEntryInText + 24, Get32(b.bytes, b.kind.SectionAt(2) + 20));
     },
     std::nullopt, PeStatus::kUnmovableLayout},
};

// What arq-sfx.exe needs around the system's resource update: the
// checksum of a file another tool wrote, and whether a launcher is signed.
TEST(PeChecksumTest, ComputedForAnImageOfEitherKindWhateverItsFieldHeld) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.Name());
        Fixture f;
        f.kind = kind;
        f.overlay = Pattern(333, 3);  // an odd length: the last byte is half a word
        Bytes img = BuildImage(f).bytes;
        // Fills the field with a value that would change the sum if it were counted, so the
        // computation has to treat it as zero.
        Put32(img, kOptionalAt + 64, 0xDEADBEEF);
        const PeChecksum sum = ComputeChecksum(img);
        ASSERT_EQ(sum.status, PeStatus::kOk);
        EXPECT_EQ(sum.at, kOptionalAt + 64);
        EXPECT_EQ(sum.value, ReferenceChecksum(img));
        // The same value WritePayload puts into its own output.
        const PeImage out = WritePayload(img, Pattern(77, 4));
        ASSERT_EQ(out.status, PeStatus::kOk);
        EXPECT_EQ(ComputeChecksum(out.bytes).value, Get32(out.bytes, kOptionalAt + 64));
    }
    Bytes cut = BuildImage(Fixture{}).bytes;
    // Ends inside the optional header, before the checksum field at 64, so there is no place to
    // report.
    cut.resize(kOptionalAt + 40);
    EXPECT_EQ(ComputeChecksum(cut).status, PeStatus::kNotPe);
}

TEST(PeChecksumTest, OnlyAnImageWithACertificateTableCountsAsSigned) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.Name());
        Built img = BuildImage(SmallFixture(kind));
        EXPECT_EQ(CheckUnsigned(img.bytes), PeStatus::kOk);
        // The table's entry is a file offset and a size; either marks it.
        Put32(img.bytes, kind.DirectoryAt(4) + 4, 0x500);
        EXPECT_EQ(CheckUnsigned(img.bytes), PeStatus::kSigned);
        Put32(img.bytes, kind.DirectoryAt(4) + 4, 0);
        // The size has just been set back to 0, so here the offset alone has to count as a
        // certificate table.
        Put32(img.bytes, kind.DirectoryAt(4), Get32(img.bytes, kind.SectionAt(1) + 20));
        EXPECT_EQ(CheckUnsigned(img.bytes), PeStatus::kSigned);
        // The offset from the step above is still set, so this also shows that an unknown kind is
        // reported before the directories are looked at.
        Put16(img.bytes, kOptionalAt, 0x107);
        EXPECT_EQ(CheckUnsigned(img.bytes), PeStatus::kUnknownKind);
    }
}

// A tree that starts partway into its section is read, but not rewritten:
// rebuilding the section would drop the bytes before it.
TEST(PeReadTest, ResourcesPartwayIntoTheirSectionAreReadButNotRewritten) {
    Fixture f = SmallFixture();
    f.lead = 24;
    const Built img = BuildImage(f);
    const ResourceList list = ReadResources(img.bytes);
    ASSERT_EQ(list.status, PeStatus::kOk);
    EXPECT_EQ(Owned(list), f.resources);
    EXPECT_EQ(WritePayload(img.bytes, Pattern(10, 1)).status, PeStatus::kNoResources);
}

class PeDamageTest : public ::testing::TestWithParam<std::tuple<Damage, Kind>> {};

TEST_P(PeDamageTest, IsReportedNotFollowed) {
    const auto& [d, kind] = GetParam();
    Built img = BuildImage(SmallFixture(kind));
    // The damage goes into a fresh image for each case and kind, so cases cannot affect each
    // other.
    d.apply(img);
    const PeStatus expected_read = d.read.value_or(PeStatus::kOk);
    EXPECT_EQ(ReadResources(img.bytes).status, expected_read);
    // The small fixture has no payload, so where reading still works the lookup must end in
    // kNoPayload, not in success.
    EXPECT_EQ(FindPayload(img.bytes).status,
              expected_read == PeStatus::kOk ? PeStatus::kNoPayload : expected_read);
    const PeImage out = WritePayload(img.bytes, Pattern(10, 1));
    EXPECT_EQ(out.status, d.write);
    // A refused write hands back no bytes, so a caller cannot store half an image by mistake.
    EXPECT_TRUE(out.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PeDamageTest,
                         ::testing::Combine(::testing::ValuesIn(kDamages),
                                            ::testing::ValuesIn(kKinds)),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param), std::get<1>(info.param));
                         });

// Leaves that all name the whole section are each in bounds, but together
// they would have a rewrite copy the section once per leaf.
TEST(PeHostileTest, LeavesSharingTheirDataAreRefused) {
    Fixture f;
    f.resources.clear();
    for (uint32_t language = 1; language <= 40; ++language) {
        f.resources.push_back({Id(10), Id(1), language, 0, Pattern(16, language)});
    }
    Built img = BuildImage(f);
    // Shows that the forty languages as such are fine, so the refusal below comes from the shared
    // data alone.
    ASSERT_EQ(ReadResources(img.bytes).status, PeStatus::kOk);
    for (size_t leaf : img.leaves) {
        // Every entry gets the section's start and its whole virtual size. The section is 1664
        // bytes here, so forty leaves together claim 66560.
        Put32(img.bytes, leaf, kRsrcRva);
        Put32(img.bytes, leaf + 4, Get32(img.bytes, img.kind.SectionAt(1) + 8));
    }
    EXPECT_EQ(ReadResources(img.bytes).status, PeStatus::kBadResources);
    EXPECT_EQ(WritePayload(img.bytes, Pattern(10, 1)).status, PeStatus::kBadResources);
}

TEST(PeHostileTest, AnImageCutShortAnywhereIsRefused) {
    for (const Kind& kind : kKinds) {
        // Built without an overlay, so the file ends with its last section and even a cut of one
        // byte takes away something the headers promise.
        const Bytes full = BuildImage(SmallFixture(kind)).bytes;
        for (size_t size = 0; size < full.size(); ++size) {
            const std::span<const uint8_t> cut(full.data(), size);
            ASSERT_NE(ReadResources(cut).status, PeStatus::kOk) << kind.Name() << " at " << size;
            ASSERT_NE(FindPayload(cut).status, PeStatus::kOk) << kind.Name() << " at " << size;
            ASSERT_NE(WritePayload(cut, Pattern(10, 1)).status, PeStatus::kOk)
                << kind.Name() << " at " << size;
        }
    }
}

// Random damage to the headers, the tree and the relocations: whatever the
// reader makes of it, a write it accepts must give an image whose payload
// reads back.
TEST(PeHostileTest, RandomDamageGivesAnErrorOrAReadableResult) {
    const Built images[] = {BuildImage(SmallFixture(kPe32Plus)), BuildImage(SmallFixture(kPe32))};
    const Bytes payload = Pattern(300, 2);
    // A fixed seed, so the round number in a failure message is enough to get the same damage
    // again.
    std::mt19937 random(12345);
    size_t written = 0;
    for (int round = 0; round < 8000; ++round) {
        Bytes img = images[round % 2].bytes;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // The right side of an assignment is evaluated first, so each change draws the new
            // value and then its position. The value may equal the old one, in which case the
            // image stays as it was.
            img[random() % img.size()] = static_cast<uint8_t>(random());
        }
        (void)ReadResources(img);
        (void)FindPayload(img);
        // An error of any kind is a fine outcome. Only a reported success binds the writer to an
        // image whose payload reads back.
        const PeImage out = WritePayload(img, payload);
        if (out.status != PeStatus::kOk) continue;
        ++written;
        const PayloadView found = FindPayload(out.bytes);
        ASSERT_EQ(found.status, PeStatus::kOk) << "round " << round;
        ASSERT_EQ(Bytes(found.bytes.begin(), found.bytes.end()), payload) << "round " << round;
    }
    // Guards the test itself: if every round were refused, the checks inside the loop would never
    // have run.
    EXPECT_GT(written, 0u);  // damage to unchecked bytes must still write
}

// Where the payload of a launcher is found, and whether the launcher's own
// bytes carry the mark: on Windows images and on trailer launchers, with the
// mark in the program, only inside the payload, or nowhere.
Bytes MarkBytes() {
    const std::string mark = std::string(LAUNCHER_MARK_HEAD) + LAUNCHER_MARK_TAIL;
    return Bytes(mark.begin(), mark.end());
}

Bytes WithMark(Bytes bytes) {
    const Bytes mark = MarkBytes();
    // Puts the mark in the middle, with the original bytes before and after it, so it is found
    // only by a search and not at a fixed place.
    bytes.insert(bytes.begin() + static_cast<long>(bytes.size() / 2), mark.begin(), mark.end());
    return bytes;
}

TEST(PayloadLocationTest, WindowsLauncherPayloadAndMark) {
    const Bytes archive = Pattern(999, 6);
    struct Case {
        const char* what;
        Bytes notes;  // another resource's data, where a program's strings may be
        Bytes payload;
        bool marked;
    };
    const std::vector<Case> cases = {
        {"mark in the program", WithMark(Pattern(37, 1)), archive, true},
        {"mark only in the payload", Pattern(37, 1), WithMark(archive), false},
        {"no mark", Pattern(37, 1), archive, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The first resource, NOTES, stands in for the launcher's own bytes: a mark there counts,
        // while one in the payload does not.
        f.resources[0].data = c.notes;
        f.resources.push_back(
            {Id(PAYLOAD_RESOURCE_TYPE), Id(PAYLOAD_RESOURCE_ID), 0x409, 0, c.payload});
        const Bytes image = BuildImage(f).bytes;
        const PayloadPlace place = LocatePayload(image);
        ASSERT_EQ(place.form, PayloadForm::kResource) << c.what;
        // Offset and size are taken as a range of the whole file, and the bytes there must be
        // exactly the payload put in.
        EXPECT_EQ(Bytes(image.begin() + static_cast<long>(place.offset),
                        image.begin() + static_cast<long>(place.offset + place.size)),
                  c.payload)
            << c.what;
        EXPECT_EQ(CarriesLauncherMark(image), c.marked) << c.what;
    }
    // Without a payload there is nothing to leave out of the search, so the mark is still found
    // while the location reports none.
    Fixture bare;
    bare.resources[0].data = WithMark(Pattern(37, 1));
    const Bytes unattached = BuildImage(bare).bytes;
    EXPECT_EQ(LocatePayload(unattached).form, PayloadForm::kNone);
    EXPECT_TRUE(CarriesLauncherMark(unattached));
}

TEST(PayloadLocationTest, TrailerLauncherPayloadAndMark) {
    const Bytes program = Pattern(500, 7);
    const Bytes archive = Pattern(300, 8);
    // Builds a launcher of the other form: program, then payload, then a trailer with the
    // payload's size, type and id. The trailer must come last, since the payload is located
    // backwards from the end.
    auto attach = [](Bytes bytes, const Bytes& payload) {
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        uint8_t trailer[arq::win16::PAYLOAD_TRAILER_SIZE];
        arq::win16::EncodePayloadTrailer(
            {static_cast<uint32_t>(payload.size()), PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID},
            trailer);
        bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
        return bytes;
    };
    const Bytes marked = attach(WithMark(program), archive);
    const PayloadPlace place = LocatePayload(marked);
    ASSERT_EQ(place.form, PayloadForm::kTrailer);
    EXPECT_EQ(place.offset, program.size() + MarkBytes().size());
    EXPECT_EQ(place.size, archive.size());
    // The last 16 bytes and the file's length are enough to work out the same offset, without the
    // rest of the file at hand.
    EXPECT_EQ(TrailerPayload(std::span(marked).last(16), marked.size()).offset, place.offset);
    EXPECT_TRUE(CarriesLauncherMark(marked));
    // The same mark inside the payload must not count as the launcher's own.
    EXPECT_FALSE(CarriesLauncherMark(attach(program, WithMark(archive))));
    EXPECT_TRUE(CarriesLauncherMark(WithMark(program)));
    EXPECT_EQ(LocatePayload(WithMark(program)).form, PayloadForm::kNone);
    // A trailer naming more bytes than stand before it is no trailer.
    Bytes cut = attach(program, archive);
    // Removes the 500 bytes of the program and the first 100 of the payload. 200 bytes remain
    // before a trailer that names 300.
    cut.erase(cut.begin(), cut.begin() + 600);
    EXPECT_EQ(LocatePayload(cut).form, PayloadForm::kNone);
}

}  // namespace
}  // namespace arq::sfx
