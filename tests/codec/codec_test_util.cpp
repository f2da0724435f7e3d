// Whole-stream helpers: source and stream live in files of a fresh directory
// and go through the file table, as they do when entries are made and read.
#include "codec_test_util.h"

#include <gtest/gtest.h>

#include "decode_stream.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {

Compressed CompressBytes(const std::string& source, EntryStatus status) {
    TempDir dir;
    dir.Write("source.bin", source);
    Compressed out{};
    int16_t in = FileOpen("source.bin", OPEN_READ);
    int16_t archive = FileOpen("stream.bin", OPEN_WRITE | OPEN_CREATE);
    EXPECT_GE(in, 0);
    EXPECT_GE(archive, 0);
    CodecState& codec = Codec();
    codec.inputHandle = in;
    codec.outputHandle = archive;
    codec.unpackable = 0;
    codec.scrambling = 0;
    out.entry.status = status;
    out.result = CompressEntry(&out.entry);
    out.unpackable = codec.unpackable;
    FileClose(in);
    EXPECT_EQ(FileClose(archive), 0);
    out.stream = dir.Read("stream.bin");
    return out;
}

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

}  // namespace arq::testing
