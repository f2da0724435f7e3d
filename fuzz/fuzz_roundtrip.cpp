// Fuzz target for the encoder: the input is a source file. It is compressed
// through the file table as an entry would be; unless the output limit gave
// up, the stream must decode back to exactly the input. The record must
// describe the stream written, and a second compression must give the same
// bytes. The compression level is the input's size modulo 9, plus one, so
// every level meets inputs of every kind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/codec/decode_stream.h"
#include "tests/support/internal_access.h"
#include "tests/support/private_directory.h"

namespace {

// One private directory per process, removed when the process ends.
char directory[512];
char sourcePath[600];
char streamPath[600];

void RemoveDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

void MakeDirectory() {
    if (directory[0] != '\0') return;
    std::string made;
    try {
        made = arq::testing::MakePrivateDirectory("arqfuzz").string();
    } catch (const std::exception&) {
        std::abort();
    }
    if (made.size() >= sizeof directory - 1) std::abort();
    std::snprintf(directory, sizeof directory, "%s", made.c_str());
    std::atexit(RemoveDirectory);
    std::snprintf(sourcePath, sizeof sourcePath, "%s/source.bin", directory);
    std::snprintf(streamPath, sizeof streamPath, "%s/stream.bin", directory);
}

void WriteWhole(const char* path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) std::abort();
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !ok) std::abort();
}

std::vector<uint8_t> ReadWhole(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) std::abort();
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
}

struct Result {
    arq::EntryRecord entry;
    uint16_t unpackable;
    std::vector<uint8_t> stream;
};

Result Compress(uint8_t level) {
    using namespace arq;
    int16_t in = FileOpen(sourcePath, OPEN_READ);
    int16_t out = FileOpen(streamPath, OPEN_WRITE | OPEN_CREATE);
    if (in < 0 || out < 0) std::abort();
    if (CrcBuildTable() != ARQ_OK) std::abort();
    Encoder* encoder = CreateEncoder();
    if (encoder == nullptr) std::abort();
    encoder->blocks.output.unpackable = false;
    encoder->blocks.output.scrambling = false;
    encoder->level = level;
    Result result{};
    if (CompressEntry(*encoder, ByteSource{ReadFromFile, HandleContext(in)},
                      ByteSink{WriteToFile, HandleContext(out)}, &result.entry) != ARQ_OK)
        std::abort();
    result.unpackable = encoder->blocks.output.unpackable;
    DestroyEncoder(encoder);
    FileClose(in);
    if (FileClose(out) != ARQ_OK) std::abort();
    result.stream = ReadWhole(streamPath);
    return result;
}

// Both ways of taking the output, chunks behind the window and 4096-byte
// pieces that are the window, give the source back.
void ExpectDecodesTo(const std::vector<uint8_t>& stream, const uint8_t* data, size_t size) {
    for (uint32_t pieceSize : {uint32_t{arq::IO_BLOCK_SIZE}, uint32_t{arq::WINDOW_SIZE}}) {
        int16_t in = arq::FileOpen(streamPath, arq::OPEN_READ);
        if (in < 0) std::abort();
        size_t done = 0;
        bool same = arq::testing::DecodeOpenStream(
            in, static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(size),
            [&](const uint8_t* piece, uint32_t count) {
                bool equal = std::memcmp(piece, data + done, count) == 0;
                done += count;
                return equal;
            },
            pieceSize);
        if (!same) std::abort();
        arq::FileClose(in);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace arq;
    MakeDirectory();
    WriteWhole(sourcePath, data, size);

    const auto level = static_cast<uint8_t>(1 + size % 9);
    Result first = Compress(level);
    if (first.entry.compressedSize != first.stream.size()) std::abort();
    if (first.entry.originalSize > size) std::abort();
    if (first.stream.size() > first.entry.originalSize) std::abort();
    uint32_t crc = CrcUpdateBuffer(0xFFFFFFFFu, first.stream.data(),
                                   static_cast<uint32_t>(first.stream.size())) ^
                   0xFFFFFFFFu;
    if (first.entry.entryCrc != crc) std::abort();
    if (first.unpackable == 0) {
        if (first.entry.originalSize != size) std::abort();
        ExpectDecodesTo(first.stream, data, size);
    }
    ResetAllState();

    // The stream depends on the source alone.
    Result second = Compress(level);
    if (second.stream != first.stream || second.unpackable != first.unpackable) std::abort();
    ResetAllState();
    return 0;
}
