// Fuzz target for the archive reader object: the input is an archive. A
// reader on memory and a reader on forward-only callbacks walk it, reading
// every entry in pieces (up to a budget, so a stream that claims gigabytes
// is left part-read and passed over), with a password set and an allocator
// that counts. Both must end, agree on every entry header, how each read
// ended and the bytes of every entry read whole (of its original size), and
// give back every block they took.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using arq::fuzzing::Require;

constexpr size_t READ_BUDGET = size_t{16} << 20;  // bytes read of one entry at most

struct Counting {
    long live = 0;
    static void* Allocate(void* context, size_t size) {
        ++static_cast<Counting*>(context)->live;
        return std::malloc(size);
    }
    static void Release(void* context, void* block) {
        --static_cast<Counting*>(context)->live;
        std::free(block);
    }
};

struct Forward {
    const uint8_t* data;
    size_t size;
    size_t at;
    static size_t Read(void* context, void* buffer, size_t count) {
        auto* f = static_cast<Forward*>(context);
        // Short answers, as a pipe gives them.
        size_t n = std::min({count, f->size - f->at, size_t{1000}});
        if (n != 0) std::memcpy(buffer, f->data + f->at, n);
        f->at += n;
        return n;
    }
};

struct Entry {
    ArqReaderEntry header;
    std::string name;
    std::string storedName;
    int16_t read;
    bool whole;
    std::string data;
};

struct Walked {
    std::vector<Entry> entries;
    int16_t end;
};

Walked Walk(ArqArchiveReader* reader, size_t piece) {
    Walked w{{}, ARQ_OK};
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        Entry e{};
        w.end = arq::ArqReaderNext(reader, &e.header);
        if (w.end != ARQ_OK) break;
        e.name = e.header.name;
        e.storedName = e.header.storedName;
        Require(e.name.size() == e.storedName.size() && e.name.size() <= ARQ_MAX_NAME_LENGTH,
                "the names of an entry differ in length or are too long");
        size_t got = 0;
        do {
            e.read = arq::ArqReaderRead(reader, buffer.data(), buffer.size(), &got);
            Require(got <= buffer.size(), "a read gave more than its buffer");
            e.data.append(reinterpret_cast<char*>(buffer.data()), got);
        } while (e.read == ARQ_OK && got != 0 && e.data.size() < READ_BUDGET);
        e.whole = e.read == ARQ_OK && got == 0;
        if (e.whole)
            Require(e.data.size() == e.header.originalSize, "an entry read whole is not its size");
        if (e.read != ARQ_OK) {
            Require(arq::ArqReaderLastError(reader) == e.read, "the last error is not the read's");
            Require(arq::ArqReaderLastErrorMessage(reader)[0] != '\0',
                    "a failure without a message");
        }
        w.entries.push_back(std::move(e));
    }
    if (w.end != ARQ_END_OF_ARCHIVE) {
        Require(arq::ArqReaderLastError(reader) == w.end, "the last error is not the walk's end");
        Require(arq::ArqReaderLastErrorMessage(reader)[0] != '\0',
                "a walk's end without a message");
        ArqReaderEntry again{};
        Require(arq::ArqReaderNext(reader, &again) == w.end, "an ended walk went on");
    }
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t piece = 1 + (size * 61) % 5000;
    Counting counting;
    ArqAllocator allocator{Counting::Allocate, Counting::Release, &counting};
    ArqReaderOptions options{&allocator, "fuzzed archive"};

    ArqArchiveReader* memory = nullptr;
    Require(arq::ArqReaderOpenMemory(&memory, data, size, &options) == ARQ_OK, "memory open");
    Require(arq::ArqReaderSetPassword(memory, "pw") == ARQ_OK, "password");
    Walked fromMemory = Walk(memory, piece);
    arq::ArqReaderClose(memory);

    Forward forward{data, size, 0};
    ArqReaderCallbacks callbacks{Forward::Read, nullptr, &forward};
    ArqArchiveReader* stream = nullptr;
    Require(arq::ArqReaderOpenCallbacks(&stream, &callbacks, &options) == ARQ_OK, "stream open");
    Require(arq::ArqReaderSetPassword(stream, "pw") == ARQ_OK, "password");
    Walked fromStream = Walk(stream, 4096);
    arq::ArqReaderClose(stream);
    Require(counting.live == 0, "a reader kept a block after its close");

    Require(fromMemory.end == fromStream.end, "the two readers' walks end differently");
    Require(fromMemory.entries.size() == fromStream.entries.size(),
            "the two readers give different entries");
    for (size_t i = 0; i < fromMemory.entries.size(); ++i) {
        const Entry& m = fromMemory.entries[i];
        const Entry& s = fromStream.entries[i];
        Require(m.name == s.name && m.storedName == s.storedName &&
                    m.header.originalSize == s.header.originalSize &&
                    m.header.compressedSize == s.header.compressedSize &&
                    m.header.entryCrc == s.header.entryCrc && m.header.method == s.header.method,
                "the two readers give different headers");
        if (m.data.size() >= READ_BUDGET || s.data.size() >= READ_BUDGET) continue;
        // A memory reader knows the archive's size and refuses data past its
        // end before anything else about the entry; a stream finds out later.
        const bool pastEnd = m.read == ARQ_BAD_HEADER || s.read == ARQ_BAD_HEADER;
        Require(m.read == s.read || pastEnd, "the two readers' reads end differently");
        if (m.whole) Require(m.data == s.data, "the two readers give different bytes");
    }
    arq::ResetAllState();
    return 0;
}
