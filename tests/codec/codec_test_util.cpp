// Whole-stream helpers. Compression runs from memory into memory by default,
// or through files of a fresh directory and the file table, as entries are
// made in place; decoding always reads a file, as extraction does.
#include "codec_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "decode_stream.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {

namespace {

// A sink callback: context must point to a live std::string, which grows by count bytes per call,
// so the pieces join up in the order they are written.
void AppendTo(void* context, const uint8_t* bytes, uint32_t count) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

// The function returns a value, so gtest's ASSERT macros cannot be used here. Without an encoder
// the EXPECT marks the test failed and the caller gets a zeroed result with only the status set.
Compressed CompressBytes(const std::string& source, EntryStatus status, ObserverHook observer,
                         bool throughFiles, uint8_t level) {
    EXPECT_EQ(CrcBuildTable(), ARQ_OK);
    Compressed out{};
    out.entry.status = status;
    Encoder* encoder = CreateEncoder();
    EXPECT_NE(encoder, nullptr);
    if (encoder == nullptr) return out;
    encoder->blocks.output.unpackable = false;
    encoder->blocks.output.scrambling = false;
    encoder->blocks.observer = SymbolObserver{observer.observe, observer.context};
    if (level != 0) encoder->level = level;
    if (throughFiles) {
        TempDir dir;
        dir.Write("source.bin", source);
        int16_t in = FileOpen("source.bin", OPEN_READ);
        int16_t archive = FileOpen("stream.bin", OPEN_WRITE | OPEN_CREATE);
        EXPECT_GE(in, 0);
        EXPECT_GE(archive, 0);
        out.result = CompressEntry(*encoder, ByteSource{ReadFromFile, HandleContext(in)},
                                   ByteSink{WriteToFile, HandleContext(archive)}, &out.entry);
        FileClose(in);
        // Closed before the read below, so the stream is taken from a finished file; a failing
        // close fails the test too.
        EXPECT_EQ(FileClose(archive), 0);
        out.stream = dir.Read("stream.bin");
    } else {
        MemorySource from{reinterpret_cast<const uint8_t*>(source.data()),
                          static_cast<uint32_t>(source.size()), 0};
        out.result = CompressEntry(*encoder, ByteSource{ReadFromMemory, &from},
                                   ByteSink{AppendTo, &out.stream}, &out.entry);
    }
    // Read before DestroyEncoder, since the flag lives inside the encoder.
    out.unpackable = encoder->blocks.output.unpackable;
    DestroyEncoder(encoder);
    return out;
}

// The callback accepts every piece by returning true. When decoding fails, bytes keeps whatever
// pieces arrived before that, so callers check ok first.
Decoded DecodeBytes(const std::string& stream, uint32_t originalSize, uint32_t pieceSize) {
    TempDir dir;
    dir.Write("stream.bin", stream);
    Decoded out{true, {}};
    int16_t in = FileOpen("stream.bin", OPEN_READ);
    EXPECT_GE(in, 0);
    out.ok = DecodeOpenStream(
        in, static_cast<uint32_t>(stream.size()), originalSize,
        [&out](const uint8_t* piece, uint32_t count) {
            out.bytes.append(reinterpret_cast<const char*>(piece), count);
            return true;
        },
        pieceSize);
    FileClose(in);
    return out;
}

uint32_t CrcOf(const std::string& bytes) {
    EXPECT_EQ(CrcBuildTable(), ARQ_OK);
    return CrcUpdateBuffer(0xFFFFFFFFu, bytes.data(), static_cast<uint32_t>(bytes.size())) ^
           0xFFFFFFFFu;
}

// A constructor cannot report failure by a return value, and ADD_FAILURE alone would let the test
// go on to dereference a null encoder in the accessors, hence the abort.
TestEncoder::TestEncoder(uint32_t limit) : encoder_(CreateEncoder()) {
    EXPECT_EQ(CrcBuildTable(), ARQ_OK);
    if (encoder_ == nullptr) {
        ADD_FAILURE() << "no memory for an encoder";
        std::abort();
    }
    BitOutput& out = encoder_->blocks.output;
    out.compressedCount = 0;
    out.originalCount = limit;
    out.unpackable = false;
    out.crc = 0xFFFFFFFFu;
    out.scrambling = false;
    // The sink keeps the address of bytes_, so the object must stay where it is; the deleted copy
    // operations ensure that.
    out.sink = ByteSink{Collect, &bytes_};
    InitBitOutput(out);
}

TestEncoder::~TestEncoder() {
    DestroyEncoder(encoder_);
}

// The flush has to precede the copy, or bytes still held in the output would be missing from the
// result.
std::string TestEncoder::Bytes() {
    FlushBitOutput(encoder_->blocks.output);
    return bytes_;
}

// Static, so that it fits the sink's plain function pointer; context is the bytes_ of the object
// that set it.
void TestEncoder::Collect(void* context, const uint8_t* bytes, uint32_t count) {
    AppendTo(context, bytes, count);
}

}  // namespace arq::testing
