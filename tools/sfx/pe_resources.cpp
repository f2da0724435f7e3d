// The PE resource reader and writer, for 32-bit (PE32) and 64-bit (PE32+)
// images alike: header and section-table checks, the
// three-level resource tree read into memory and written back sorted, and the
// rebuilt image with the sections and data behind the resources moved along.
// Every offset taken from the file is checked against the bytes it indexes.
#include "tools/sfx/pe_resources.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <set>

#include "platform/payload_format.h"

namespace arq::sfx {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint32_t kHighBit = 0x80000000u;  // name is a string / entry is a table
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kTableHeaderSize = 16;
constexpr size_t kTableEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr size_t kDebugEntrySize = 28;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kDiscardable = 0x02000000;

constexpr size_t kResourceDirectory = 2;
constexpr size_t kCertificateDirectory = 4;
constexpr size_t kRelocationDirectory = 5;
constexpr size_t kDebugDirectory = 6;

// Optional-header fields this file reads or writes, by offset; the same in
// both kinds of header.
constexpr size_t kOptSizeOfInitializedData = 8;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptFileAlignment = 36;
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptCheckSum = 64;

// Where the two kinds differ: PE32 has a 32-bit image base (after a
// BaseOfData field) and 32-bit stack and heap sizes, so its directory count
// and directories come 16 bytes earlier.
struct HeaderKind {
    size_t image_base_at;
    size_t image_base_width;
    size_t directory_count_at;
    size_t fixed_size;  // the header before the directories
};
constexpr HeaderKind kPe32Header{28, 4, 92, 96};
constexpr HeaderKind kPe32PlusHeader{24, 8, 108, 112};

// Section-header fields, by offset.
constexpr size_t kSecVirtualSize = 8;
constexpr size_t kSecVirtualAddress = 12;
constexpr size_t kSecRawSize = 16;
constexpr size_t kSecRawPointer = 20;
constexpr size_t kSecRelocationPointer = 24;
constexpr size_t kSecLineNumberPointer = 28;
constexpr size_t kSecCharacteristics = 36;

// Base relocation kinds: padding, a 32-bit and a 64-bit absolute address.
constexpr unsigned kRelocPadding = 0;
constexpr unsigned kRelocHighLow = 3;
constexpr unsigned kRelocDir64 = 10;

// The COFF header's symbol-table pointer (a file offset), from the header's start.
constexpr size_t kCoffSymbolTablePointer = 8;

constexpr uint32_t kPayloadType = PAYLOAD_RESOURCE_TYPE;
constexpr uint32_t kPayloadId = PAYLOAD_RESOURCE_ID;

// True when [offset, offset + length) lies inside `size` bytes.
bool Fits(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

uint16_t Get16(Bytes b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Get32(Bytes b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t value) {
    b[at] = static_cast<uint8_t>(value);
    b[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

bool IsPowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// ---------------------------------------------------------------------------
// Headers and section table

struct Section {
    size_t header_at = 0;
    uint32_t virtual_size = 0;
    uint32_t rva = 0;
    uint32_t raw_size = 0;
    uint32_t raw_at = 0;
    uint32_t characteristics = 0;

    // How far the section reaches in memory; a zero VirtualSize means the
    // raw size counts, as linkers of object-style images leave it.
    uint32_t Span() const { return virtual_size != 0 ? virtual_size : raw_size; }
    // The part of the section whose bytes are in the file.
    uint32_t Mapped() const { return std::min(Span(), raw_size); }
};

struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
    bool Present() const { return rva != 0 || size != 0; }
};

struct Layout {
    size_t coff_at = 0;
    size_t optional_at = 0;
    HeaderKind kind = kPe32PlusHeader;
    uint32_t file_alignment = 0;
    uint32_t section_alignment = 0;
    uint32_t directory_count = 0;
    std::vector<Section> sections;

    size_t DirectoryAt(size_t index) const { return optional_at + kind.fixed_size + 8 * index; }
};

struct LayoutResult {
    PeStatus status = PeStatus::kOk;
    Layout layout;
};

LayoutResult ReadLayout(Bytes image) {
    LayoutResult result;
    Layout& l = result.layout;
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return {PeStatus::kNotPe, {}};
    const uint32_t pe_at = Get32(image, 0x3C);
    if (!Fits(image.size(), pe_at, 24) || Get32(image, pe_at) != 0x00004550) {
        return {PeStatus::kNotPe, {}};
    }
    l.coff_at = pe_at + 4;
    const uint16_t section_count = Get16(image, l.coff_at + 2);
    const uint16_t optional_size = Get16(image, l.coff_at + 16);
    l.optional_at = l.coff_at + 20;
    if (optional_size < 2 || !Fits(image.size(), l.optional_at, optional_size)) {
        return {PeStatus::kNotPe, {}};
    }
    const uint16_t magic = Get16(image, l.optional_at);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) return {PeStatus::kUnknownKind, {}};
    l.kind = magic == kPe32Magic ? kPe32Header : kPe32PlusHeader;
    if (optional_size < l.kind.fixed_size) return {PeStatus::kBadHeaders, {}};
    l.directory_count = Get32(image, l.optional_at + l.kind.directory_count_at);
    if (l.directory_count > (optional_size - l.kind.fixed_size) / 8) {
        return {PeStatus::kBadHeaders, {}};
    }
    l.section_alignment = Get32(image, l.optional_at + kOptSectionAlignment);
    l.file_alignment = Get32(image, l.optional_at + kOptFileAlignment);
    // The loader's own limits; they also keep every AlignUp below well defined.
    if (!IsPowerOfTwo(l.file_alignment) || l.file_alignment < 512 || l.file_alignment > 65536 ||
        !IsPowerOfTwo(l.section_alignment) || l.section_alignment < l.file_alignment) {
        return {PeStatus::kBadHeaders, {}};
    }
    const size_t table_at = l.optional_at + optional_size;
    if (!Fits(image.size(), table_at, uint64_t{section_count} * kSectionHeaderSize)) {
        return {PeStatus::kBadHeaders, {}};
    }
    const uint64_t headers_end = table_at + uint64_t{section_count} * kSectionHeaderSize;
    uint64_t next_free_rva = 0;
    for (size_t i = 0; i < section_count; ++i) {
        Section s;
        s.header_at = table_at + i * kSectionHeaderSize;
        s.virtual_size = Get32(image, s.header_at + kSecVirtualSize);
        s.rva = Get32(image, s.header_at + kSecVirtualAddress);
        s.raw_size = Get32(image, s.header_at + kSecRawSize);
        s.raw_at = Get32(image, s.header_at + kSecRawPointer);
        s.characteristics = Get32(image, s.header_at + kSecCharacteristics);
        if (s.raw_size != 0 &&
            (!Fits(image.size(), s.raw_at, s.raw_size) || s.raw_at < headers_end)) {
            return {PeStatus::kBadHeaders, {}};
        }
        // Images keep their sections in ascending, non-overlapping address
        // order; moving the ones behind the resources relies on it.
        if (s.rva % l.section_alignment != 0 || s.rva < next_free_rva) {
            return {PeStatus::kBadHeaders, {}};
        }
        next_free_rva = uint64_t{s.rva} + s.Span();
        if (next_free_rva > UINT32_MAX) return {PeStatus::kBadHeaders, {}};
        l.sections.push_back(s);
    }
    return result;
}

Directory ReadDirectory(Bytes image, const Layout& l, size_t index) {
    if (index >= l.directory_count) return {};
    const size_t at = l.DirectoryAt(index);
    return {Get32(image, at), Get32(image, at + 4)};
}

// The file offset of [rva, rva + length) when one section's file bytes hold
// all of it, else SIZE_MAX. A section with no bytes in the file holds
// nothing, not even an empty range: its raw pointer means nothing and may
// point anywhere, so it is never used.
size_t FileOffsetOf(const Layout& l, uint32_t rva, uint32_t length) {
    for (const Section& s : l.sections) {
        if (s.Mapped() != 0 && rva >= s.rva && Fits(s.Mapped(), rva - s.rva, length)) {
            return s.raw_at + (rva - s.rva);
        }
    }
    return SIZE_MAX;
}

// The index of the section holding `rva`, or SIZE_MAX.
size_t SectionHolding(const Layout& l, uint32_t rva) {
    for (size_t i = 0; i < l.sections.size(); ++i) {
        const Section& s = l.sections[i];
        if (rva >= s.rva && rva - s.rva < s.Span()) return i;
    }
    return SIZE_MAX;
}

// ---------------------------------------------------------------------------
// The resource tree

using TableHeader = std::array<uint8_t, 12>;  // characteristics, time stamp, version

struct Leaf {
    uint32_t language = 0;
    uint32_t codepage = 0;
    Bytes data;
};

struct NameNode {
    ResourceKey key;
    TableHeader header{};
    std::vector<Leaf> leaves;
};

struct TypeNode {
    ResourceKey key;
    TableHeader header{};
    std::vector<NameNode> names;
};

struct Tree {
    TableHeader header{};
    std::vector<TypeNode> types;
};

// Named keys come first, compared without regard to ASCII letter case as the
// loader's lookup does (resource compilers store them upper-cased), then by
// code unit so that no two different names compare equal; ids ascend.
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
    if (a.named != b.named) return a.named;
    if (!a.named) return a.id < b.id;
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    const bool less =
        std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                     [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
    const bool greater =
        std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(),
                                     [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
    if (less || greater) return less;
    return a.name < b.name;
}

struct RawEntry {
    ResourceKey key;
    bool is_table = false;
    uint32_t target = 0;  // offset from the start of the resource directory
};

class TreeReader {
  public:
    TreeReader(Bytes image, const Layout& layout, Bytes resources)
        : image_(image), layout_(layout), rsrc_(resources) {}

    PeStatus Read(Tree& tree) {
        std::vector<RawEntry> types;
        if (!ReadTable(0, tree.header, types)) return PeStatus::kBadResources;
        for (const RawEntry& t : types) {
            TypeNode type{t.key, {}, {}};
            std::vector<RawEntry> names;
            if (!t.is_table || !ReadTable(t.target, type.header, names)) {
                return PeStatus::kBadResources;
            }
            for (const RawEntry& n : names) {
                NameNode name{n.key, {}, {}};
                std::vector<RawEntry> languages;
                if (!n.is_table || !ReadTable(n.target, name.header, languages)) {
                    return PeStatus::kBadResources;
                }
                for (const RawEntry& lang : languages) {
                    Leaf leaf;
                    if (lang.key.named || lang.is_table || !ReadLeaf(lang.target, leaf)) {
                        return PeStatus::kBadResources;
                    }
                    leaf.language = lang.key.id;
                    name.leaves.push_back(leaf);
                }
                std::sort(name.leaves.begin(), name.leaves.end(),
                          [](const Leaf& a, const Leaf& b) { return a.language < b.language; });
                for (size_t i = 1; i < name.leaves.size(); ++i) {
                    if (name.leaves[i - 1].language == name.leaves[i].language) {
                        return PeStatus::kBadResources;
                    }
                }
                type.names.push_back(std::move(name));
            }
            if (!SortUnique(type.names)) return PeStatus::kBadResources;
            tree.types.push_back(std::move(type));
        }
        if (!SortUnique(tree.types)) return PeStatus::kBadResources;
        return PeStatus::kOk;
    }

  private:
    // Sorts nodes by key; false when two share a key, since a lookup could
    // only ever reach one of them and a rewrite would have to drop the other.
    template <class Node>
    static bool SortUnique(std::vector<Node>& nodes) {
        std::sort(nodes.begin(), nodes.end(),
                  [](const Node& a, const Node& b) { return KeyLess(a.key, b.key); });
        for (size_t i = 1; i < nodes.size(); ++i) {
            if (nodes[i - 1].key == nodes[i].key) return false;
        }
        return true;
    }

    bool ReadTable(uint32_t at, TableHeader& header, std::vector<RawEntry>& entries) {
        // A tree never shares a table; a second visit is a loop or a shared
        // node that would multiply the work of every later level.
        if (!visited_.insert(at).second) return false;
        if (!Fits(rsrc_.size(), at, kTableHeaderSize)) return false;
        std::copy_n(rsrc_.begin() + at, header.size(), header.begin());
        const size_t count = size_t{Get16(rsrc_, at + 12)} + Get16(rsrc_, at + 14);
        // Each entry of a real tree has its own 8 bytes, so the whole tree
        // has no more entries than the section has room for.
        entries_seen_ += count;
        if (entries_seen_ > rsrc_.size() / kTableEntrySize) return false;
        const size_t first = at + kTableHeaderSize;
        if (!Fits(rsrc_.size(), first, count * kTableEntrySize)) return false;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t name = Get32(rsrc_, first + i * kTableEntrySize);
            const uint32_t target = Get32(rsrc_, first + i * kTableEntrySize + 4);
            RawEntry entry;
            entry.is_table = (target & kHighBit) != 0;
            entry.target = target & ~kHighBit;
            if ((name & kHighBit) != 0) {
                entry.key.named = true;
                if (!ReadName(name & ~kHighBit, entry.key.name)) return false;
            } else {
                entry.key.id = name;
            }
            entries.push_back(std::move(entry));
        }
        return true;
    }

    bool ReadName(uint32_t at, std::u16string& name) {
        if (!Fits(rsrc_.size(), at, 2)) return false;
        const size_t length = Get16(rsrc_, at);
        if (!Fits(rsrc_.size(), at + 2, length * 2)) return false;
        // Many entries naming one long string would multiply memory; a
        // compiler that pools equal names stays far below this bound.
        names_seen_ += 2 + length * 2;
        if (names_seen_ > 4 * uint64_t{rsrc_.size()}) return false;
        for (size_t i = 0; i < length; ++i) name.push_back(char16_t(Get16(rsrc_, at + 2 + 2 * i)));
        return true;
    }

    bool ReadLeaf(uint32_t at, Leaf& leaf) {
        if (!Fits(rsrc_.size(), at, kDataEntrySize)) return false;
        const uint32_t rva = Get32(rsrc_, at);
        const uint32_t size = Get32(rsrc_, at + 4);
        leaf.codepage = Get32(rsrc_, at + 8);
        const size_t offset = FileOffsetOf(layout_, rva, size);
        if (offset == SIZE_MAX) return false;
        // Real resources do not overlap, so together they fit in the file;
        // more means entries sharing data, which a rewrite would multiply.
        data_seen_ += size;
        if (data_seen_ > image_.size()) return false;
        leaf.data = image_.subspan(offset, size);
        return true;
    }

    Bytes image_;
    const Layout& layout_;
    Bytes rsrc_;
    std::set<uint32_t> visited_;
    uint64_t entries_seen_ = 0;
    uint64_t names_seen_ = 0;
    uint64_t data_seen_ = 0;
};

// The tree of the image, and the index of the section its directory lies in.
struct TreeResult {
    PeStatus status = PeStatus::kOk;
    Layout layout;
    size_t section = 0;
    Tree tree;
};

TreeResult ReadTree(Bytes image) {
    TreeResult result;
    LayoutResult layout = ReadLayout(image);
    if (layout.status != PeStatus::kOk) return {layout.status, {}, 0, {}};
    result.layout = std::move(layout.layout);
    const Directory dir = ReadDirectory(image, result.layout, kResourceDirectory);
    if (dir.rva == 0) return {PeStatus::kNoResources, {}, 0, {}};
    result.section = SectionHolding(result.layout, dir.rva);
    if (result.section == SIZE_MAX) return {PeStatus::kBadResources, {}, 0, {}};
    const Section& s = result.layout.sections[result.section];
    if (dir.rva - s.rva >= s.Mapped()) return {PeStatus::kBadResources, {}, 0, {}};
    // Offsets in the tree count from the directory's start; the section's
    // end bounds them (the directory size is not always filled in exactly).
    const Bytes rsrc = image.subspan(s.raw_at + (dir.rva - s.rva), s.Mapped() - (dir.rva - s.rva));
    TreeReader reader(image, result.layout, rsrc);
    result.status = reader.Read(result.tree);
    return result;
}

// ---------------------------------------------------------------------------
// Writing the tree

size_t NameBytes(const ResourceKey& key) {
    return key.named ? 2 + 2 * key.name.size() : 0;
}

// Lays the tree out as resource compilers do: all tables (root, then type
// tables, then name tables), the name strings, the data entries, then the
// data, each block aligned to 8 bytes. Data entries hold image addresses,
// so the section's RVA is needed.
PeImage WriteTree(const Tree& tree, uint32_t section_rva) {
    uint64_t size = kTableHeaderSize + kTableEntrySize * tree.types.size();
    uint64_t strings = 0;
    size_t leaves = 0;
    for (const TypeNode& t : tree.types) {
        size += kTableHeaderSize + kTableEntrySize * t.names.size();
        strings += NameBytes(t.key);
        for (const NameNode& n : t.names) {
            size += kTableHeaderSize + kTableEntrySize * n.leaves.size();
            strings += NameBytes(n.key);
            leaves += n.leaves.size();
        }
    }
    const uint64_t strings_at = size;
    const uint64_t entries_at = AlignUp(strings_at + strings, 8);
    uint64_t end = entries_at + kDataEntrySize * leaves;
    for (const TypeNode& t : tree.types) {
        for (const NameNode& n : t.names) {
            for (const Leaf& leaf : n.leaves) end = AlignUp(end, 8) + leaf.data.size();
        }
    }
    // Offsets in the tree have 31 bits; data entries hold 32-bit addresses.
    if (end > 0x7FFFFFFF || section_rva + end > UINT32_MAX) return {PeStatus::kTooLarge, {}};
    // A table counts its named and its numbered entries in 16 bits each; only
    // the added payload can push a full table over.
    auto counts_fit = [](const auto& nodes) {
        const auto named =
            std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.key.named; });
        return named <= 0xFFFF && std::ssize(nodes) - named <= 0xFFFF;
    };
    if (!counts_fit(tree.types)) return {PeStatus::kTooLarge, {}};
    for (const TypeNode& t : tree.types) {
        if (!counts_fit(t.names)) return {PeStatus::kTooLarge, {}};
    }

    std::vector<uint8_t> out(end, 0);
    size_t table_at = 0;
    size_t next_table = 0;
    size_t string_at = strings_at;
    size_t entry_at = entries_at;
    size_t data_at = entries_at + kDataEntrySize * leaves;

    // Writes a table header at `table_at` and returns where its entries go.
    auto put_table = [&](const TableHeader& header, size_t named, size_t count) {
        std::copy(header.begin(), header.end(), out.begin() + table_at);
        Put16(out, table_at + 12, static_cast<uint16_t>(named));
        Put16(out, table_at + 14, static_cast<uint16_t>(count - named));
        next_table = table_at + kTableHeaderSize + kTableEntrySize * count;
        return table_at + kTableHeaderSize;
    };
    auto put_key = [&](size_t at, const ResourceKey& key) {
        if (!key.named) {
            Put32(out, at, key.id);
            return;
        }
        Put32(out, at, static_cast<uint32_t>(string_at) | kHighBit);
        Put16(out, string_at, static_cast<uint16_t>(key.name.size()));
        for (size_t i = 0; i < key.name.size(); ++i) {
            Put16(out, string_at + 2 + 2 * i, key.name[i]);
        }
        string_at += NameBytes(key);
    };
    auto count_named = [](const auto& nodes) {
        return static_cast<size_t>(
            std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.key.named; }));
    };

    // Root, then every type table, then every name table: each entry points
    // at the table its child gets in the next pass.
    size_t entry = put_table(tree.header, count_named(tree.types), tree.types.size());
    size_t child_at = next_table;
    for (const TypeNode& t : tree.types) {
        put_key(entry, t.key);
        Put32(out, entry + 4, static_cast<uint32_t>(child_at) | kHighBit);
        child_at += kTableHeaderSize + kTableEntrySize * t.names.size();
        entry += kTableEntrySize;
    }
    table_at = next_table;
    for (const TypeNode& t : tree.types) {
        entry = put_table(t.header, count_named(t.names), t.names.size());
        for (const NameNode& n : t.names) {
            put_key(entry, n.key);
            Put32(out, entry + 4, static_cast<uint32_t>(child_at) | kHighBit);
            child_at += kTableHeaderSize + kTableEntrySize * n.leaves.size();
            entry += kTableEntrySize;
        }
        table_at = next_table;
    }
    for (const TypeNode& t : tree.types) {
        for (const NameNode& n : t.names) {
            entry = put_table(n.header, 0, n.leaves.size());
            for (const Leaf& leaf : n.leaves) {
                data_at = AlignUp(data_at, 8);
                Put32(out, entry, leaf.language);
                Put32(out, entry + 4, static_cast<uint32_t>(entry_at));
                Put32(out, entry_at, static_cast<uint32_t>(section_rva + data_at));
                Put32(out, entry_at + 4, static_cast<uint32_t>(leaf.data.size()));
                Put32(out, entry_at + 8, leaf.codepage);
                std::copy(leaf.data.begin(), leaf.data.end(), out.begin() + data_at);
                data_at += leaf.data.size();
                entry_at += kDataEntrySize;
                entry += kTableEntrySize;
            }
            table_at = next_table;
        }
    }
    return {PeStatus::kOk, std::move(out)};
}

void PutPayload(Tree& tree, Bytes payload) {
    const ResourceKey type_key{false, kPayloadType, {}};
    const ResourceKey name_key{false, kPayloadId, {}};
    auto type = std::find_if(tree.types.begin(), tree.types.end(),
                             [&](const TypeNode& t) { return t.key == type_key; });
    if (type == tree.types.end()) {
        auto at = std::lower_bound(
            tree.types.begin(), tree.types.end(), type_key,
            [](const TypeNode& t, const ResourceKey& k) { return KeyLess(t.key, k); });
        type = tree.types.insert(at, TypeNode{type_key, {}, {}});
    }
    auto name = std::find_if(type->names.begin(), type->names.end(),
                             [&](const NameNode& n) { return n.key == name_key; });
    if (name == type->names.end()) {
        auto at = std::lower_bound(
            type->names.begin(), type->names.end(), name_key,
            [](const NameNode& n, const ResourceKey& k) { return KeyLess(n.key, k); });
        name = type->names.insert(at, NameNode{name_key, {}, {}});
    }
    // One payload only, in the language of the lowest one there was, so that
    // FindResource cannot pick a stale copy in another language.
    Leaf leaf = name->leaves.empty() ? Leaf{} : name->leaves.front();
    leaf.data = payload;
    name->leaves.assign(1, leaf);
}

// ---------------------------------------------------------------------------
// Rebuilding the image

// The value the loader compares for drivers and a few system images: 16-bit
// one's-complement sum of the file with the checksum field read as zero,
// plus the file length.
uint32_t Checksum(Bytes image, size_t checksum_at) {
    uint64_t sum = 0;
    auto byte = [&](size_t i) -> uint32_t {
        if (i >= image.size() || (i >= checksum_at && i < checksum_at + 4)) return 0;
        return image[i];
    };
    for (size_t i = 0; i < image.size(); i += 2) {
        sum += byte(i) | (byte(i + 1) << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

// True when the absolute address a relocation fixes up (64-bit or 32-bit)
// points at `rva` or behind it: code or data holding such an address would
// keep pointing at the old place after the rebuild.
bool PointsAtOrBehind(Bytes image, const Layout& l, unsigned type, uint64_t location,
                      uint32_t rva) {
    const size_t width = type == kRelocDir64 ? 8 : type == kRelocHighLow ? 4 : 0;
    if (width == 0 || location > UINT32_MAX) return false;
    const size_t at = FileOffsetOf(l, static_cast<uint32_t>(location), width);
    if (at == SIZE_MAX) return false;  // in zero-filled memory: no address yet
    const size_t base_at = l.optional_at + l.kind.image_base_at;
    uint64_t value = Get32(image, at);
    uint64_t base = Get32(image, base_at);
    if (width == 8) value |= uint64_t{Get32(image, at + 4)} << 32;
    if (l.kind.image_base_width == 8) base |= uint64_t{Get32(image, base_at + 4)} << 32;
    return value >= base + rva && value - base < UINT32_MAX;
}

// Refuses what a moved or rebuilt resource section would silently break:
// directories inside the resource section or in a section behind it (bar
// the relocations, whose blocks mean the same anywhere), relocations of
// addresses at or behind the resources, and debug data that the file shift
// would leave behind.
PeStatus CheckMovable(Bytes image, const Layout& l, size_t rsrc_index) {
    const Section& rsrc = l.sections[rsrc_index];
    for (size_t i = rsrc_index + 1; i < l.sections.size(); ++i) {
        if ((l.sections[i].characteristics & kDiscardable) == 0) return PeStatus::kUnmovableLayout;
    }
    for (size_t i = 0; i < l.sections.size(); ++i) {
        const Section& s = l.sections[i];
        if (s.raw_size == 0 || i == rsrc_index) continue;
        const bool before = uint64_t{s.raw_at} + s.raw_size <= rsrc.raw_at;
        const bool behind = s.raw_at >= uint64_t{rsrc.raw_at} + rsrc.raw_size;
        if (i < rsrc_index ? !before : !behind) return PeStatus::kUnmovableLayout;
    }
    for (size_t d = 0; d < l.directory_count; ++d) {
        if (d == kResourceDirectory || d == kCertificateDirectory) continue;
        const Directory dir = ReadDirectory(image, l, d);
        if (!dir.Present()) continue;
        if (uint64_t{dir.rva} + dir.size <= rsrc.rva) continue;
        const size_t holder = SectionHolding(l, dir.rva);
        if (d != kRelocationDirectory || holder == SIZE_MAX || holder <= rsrc_index) {
            return PeStatus::kUnmovableLayout;
        }
    }
    const Directory relocs = ReadDirectory(image, l, kRelocationDirectory);
    if (relocs.size != 0) {
        const size_t at = FileOffsetOf(l, relocs.rva, relocs.size);
        if (at == SIZE_MAX) return PeStatus::kBadHeaders;
        const Bytes blocks = image.subspan(at, relocs.size);
        for (size_t block = 0; blocks.size() - block >= 8;) {
            const uint32_t page = Get32(blocks, block);
            const uint32_t block_size = Get32(blocks, block + 4);
            if (block_size < 8 || block_size > blocks.size() - block) return PeStatus::kBadHeaders;
            for (size_t e = block + 8; e + 2 <= block + block_size; e += 2) {
                const uint16_t item = Get16(blocks, e);
                const unsigned type = item >> 12;
                if (type == kRelocPadding) continue;
                const uint64_t location = uint64_t{page} + (item & 0xFFF);
                if (location >= rsrc.rva) return PeStatus::kUnmovableLayout;
                if (PointsAtOrBehind(image, l, type, location, rsrc.rva)) {
                    return PeStatus::kUnmovableLayout;
                }
            }
            block += block_size;
        }
    }
    const Directory debug = ReadDirectory(image, l, kDebugDirectory);
    if (debug.size != 0) {
        const size_t at = FileOffsetOf(l, debug.rva, debug.size);
        if (at == SIZE_MAX) return PeStatus::kBadHeaders;
        for (size_t e = at; e + kDebugEntrySize <= at + debug.size; e += kDebugEntrySize) {
            const uint32_t address = Get32(image, e + 20);
            const uint32_t pointer = Get32(image, e + 24);
            if ((address != 0 && address >= rsrc.rva) || (pointer != 0 && pointer >= rsrc.raw_at)) {
                return PeStatus::kUnmovableLayout;
            }
        }
    }
    return PeStatus::kOk;
}

PeImage Rebuild(Bytes image, const Layout& l, size_t rsrc_index, std::vector<uint8_t> rsrc_bytes) {
    const Section& rsrc = l.sections[rsrc_index];
    const uint64_t new_raw = AlignUp(rsrc_bytes.size(), l.file_alignment);
    const uint64_t old_tail_at = uint64_t{rsrc.raw_at} + rsrc.raw_size;
    const int64_t file_shift = static_cast<int64_t>(new_raw) - rsrc.raw_size;
    const int64_t rva_shift =
        static_cast<int64_t>(AlignUp(uint64_t{rsrc.rva} + rsrc_bytes.size(), l.section_alignment)) -
        static_cast<int64_t>(AlignUp(uint64_t{rsrc.rva} + rsrc.Span(), l.section_alignment));
    // Every moved value must still fit its 32-bit field.
    auto moved = [](uint64_t value, int64_t shift, uint32_t& out) {
        const int64_t result = static_cast<int64_t>(value) + shift;
        if (result < 0 || result > UINT32_MAX) return false;
        out = static_cast<uint32_t>(result);
        return true;
    };
    if (new_raw > UINT32_MAX || old_tail_at + file_shift > UINT32_MAX) {
        return {PeStatus::kTooLarge, {}};
    }

    std::vector<uint8_t> out;
    out.reserve(image.size() + (file_shift > 0 ? file_shift : 0));
    out.insert(out.end(), image.begin(), image.begin() + rsrc.raw_at);
    out.insert(out.end(), rsrc_bytes.begin(), rsrc_bytes.end());
    out.resize(rsrc.raw_at + new_raw, 0);
    out.insert(out.end(), image.begin() + old_tail_at, image.end());

    // File offsets at or behind the old end of the resources move with them.
    auto shift_pointer = [&](size_t field) {
        const uint32_t pointer = Get32(out, field);
        uint32_t shifted = pointer;
        if (pointer == 0 || pointer < old_tail_at) return true;
        if (!moved(pointer, file_shift, shifted)) return false;
        Put32(out, field, shifted);
        return true;
    };
    if (!shift_pointer(l.coff_at + kCoffSymbolTablePointer)) return {PeStatus::kTooLarge, {}};

    uint64_t image_end = 0;
    for (size_t i = 0; i < l.sections.size(); ++i) {
        const Section& s = l.sections[i];
        uint32_t rva = s.rva;
        uint32_t span = s.Span();
        if (i == rsrc_index) {
            span = static_cast<uint32_t>(rsrc_bytes.size());
            Put32(out, s.header_at + kSecVirtualSize, span);
            Put32(out, s.header_at + kSecRawSize, static_cast<uint32_t>(new_raw));
        } else if (i > rsrc_index) {
            if (!moved(s.rva, rva_shift, rva) || uint64_t{rva} + span > UINT32_MAX) {
                return {PeStatus::kTooLarge, {}};
            }
            Put32(out, s.header_at + kSecVirtualAddress, rva);
        }
        if (!shift_pointer(s.header_at + kSecRawPointer) ||
            !shift_pointer(s.header_at + kSecRelocationPointer) ||
            !shift_pointer(s.header_at + kSecLineNumberPointer)) {
            return {PeStatus::kTooLarge, {}};
        }
        image_end = std::max(image_end, uint64_t{rva} + span);
    }
    const uint64_t size_of_image = AlignUp(image_end, l.section_alignment);
    if (size_of_image > UINT32_MAX) return {PeStatus::kTooLarge, {}};
    Put32(out, l.optional_at + kOptSizeOfImage, static_cast<uint32_t>(size_of_image));

    Put32(out, l.DirectoryAt(kResourceDirectory), rsrc.rva);
    Put32(out, l.DirectoryAt(kResourceDirectory) + 4, static_cast<uint32_t>(rsrc_bytes.size()));
    const Directory relocs = ReadDirectory(image, l, kRelocationDirectory);
    if (relocs.Present() && relocs.rva > rsrc.rva) {
        uint32_t rva = 0;
        if (!moved(relocs.rva, rva_shift, rva)) return {PeStatus::kTooLarge, {}};
        Put32(out, l.DirectoryAt(kRelocationDirectory), rva);
    }

    if ((rsrc.characteristics & kInitializedData) != 0) {
        const size_t field = l.optional_at + kOptSizeOfInitializedData;
        uint32_t value = 0;
        // The loader does not read this total; an odd linker's value that
        // the change would take out of range becomes 0 rather than wrap.
        if (!moved(Get32(out, field), file_shift, value)) value = 0;
        Put32(out, field, value);
    }
    const size_t checksum_at = l.optional_at + kOptCheckSum;
    Put32(out, checksum_at, Checksum(out, checksum_at));
    return {PeStatus::kOk, std::move(out)};
}

}  // namespace

const char* PeStatusText(PeStatus status) {
    switch (status) {
        case PeStatus::kOk:
            return "no error";
        case PeStatus::kNotPe:
            return "not a Windows executable";
        case PeStatus::kUnknownKind:
            return "neither a 32-bit (PE32) nor a 64-bit (PE32+) Windows executable";
        case PeStatus::kBadHeaders:
            return "the executable's headers or section table are damaged";
        case PeStatus::kNoResources:
            return "the executable has no resource section of its own";
        case PeStatus::kBadResources:
            return "the executable's resource directory is damaged";
        case PeStatus::kNoPayload:
            return "the executable carries no payload resource";
        case PeStatus::kSigned:
            return "the executable is signed; attach the payload before signing it";
        case PeStatus::kUnmovableLayout:
            return "the executable has data behind its resources that cannot be moved";
        case PeStatus::kTooLarge:
            return "the payload would make the executable too large";
    }
    return "unknown error";
}

ResourceList ReadResources(std::span<const uint8_t> image) {
    TreeResult read = ReadTree(image);
    ResourceList list;
    list.status = read.status;
    if (read.status != PeStatus::kOk) return list;
    for (const TypeNode& t : read.tree.types) {
        for (const NameNode& n : t.names) {
            for (const Leaf& leaf : n.leaves) {
                list.resources.push_back({t.key, n.key, leaf.language, leaf.codepage, leaf.data});
            }
        }
    }
    return list;
}

PayloadView FindPayload(std::span<const uint8_t> image) {
    const ResourceList list = ReadResources(image);
    if (list.status != PeStatus::kOk) return {list.status, {}, 0};
    for (const Resource& r : list.resources) {  // languages ascend within a name
        if (!r.type.named && r.type.id == kPayloadType && !r.name.named &&
            r.name.id == kPayloadId) {
            return {PeStatus::kOk, r.data, r.language};
        }
    }
    return {PeStatus::kNoPayload, {}, 0};
}

PeImage WritePayload(std::span<const uint8_t> image, std::span<const uint8_t> payload) {
    TreeResult read = ReadTree(image);
    if (read.status != PeStatus::kOk) return {read.status, {}};
    const Layout& l = read.layout;
    const Directory certificates = ReadDirectory(image, l, kCertificateDirectory);
    if (certificates.Present()) return {PeStatus::kSigned, {}};
    // Rebuilding replaces the whole section, so the directory must own it.
    const Section& rsrc = l.sections[read.section];
    if (ReadDirectory(image, l, kResourceDirectory).rva != rsrc.rva || rsrc.raw_size == 0) {
        return {PeStatus::kNoResources, {}};
    }
    if (rsrc.raw_at % l.file_alignment != 0 || rsrc.raw_size % l.file_alignment != 0) {
        return {PeStatus::kBadHeaders, {}};
    }
    const PeStatus movable = CheckMovable(image, l, read.section);
    if (movable != PeStatus::kOk) return {movable, {}};

    PutPayload(read.tree, payload);
    PeImage section = WriteTree(read.tree, rsrc.rva);
    if (section.status != PeStatus::kOk) return section;
    return Rebuild(image, l, read.section, std::move(section.bytes));
}

PeStatus CheckUnsigned(std::span<const uint8_t> image) {
    const LayoutResult read = ReadLayout(image);
    if (read.status != PeStatus::kOk) return read.status;
    if (ReadDirectory(image, read.layout, kCertificateDirectory).Present())
        return PeStatus::kSigned;
    return PeStatus::kOk;
}

PeChecksum ComputeChecksum(std::span<const uint8_t> image) {
    const LayoutResult read = ReadLayout(image);
    if (read.status != PeStatus::kOk) return {read.status, 0, 0};
    const size_t at = read.layout.optional_at + kOptCheckSum;
    return {PeStatus::kOk, at, Checksum(image, at)};
}

}  // namespace arq::sfx
