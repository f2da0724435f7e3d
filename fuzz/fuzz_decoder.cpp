// Fuzz target for the decoder: the input's first four bytes (little-endian)
// give the claimed original size, capped at 128 KiB (two blocks of 65536
// symbols and 32 pieces, enough for every path); the rest is the stored
// stream. It is written to a file of this process and decoded through the
// file table in pieces of 4096 bytes, as an extraction would do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/internal_access.h"
#include "tests/support/private_directory.h"

namespace {

constexpr uint32_t MAX_CLAIMED = 1u << 17;
constexpr size_t GUARD = 32;

// A private directory for each input, made and removed around it, so that
// nothing is left behind however the fuzzer ends.
struct StreamDirectory {
    std::filesystem::path directory;
    std::string file;

    StreamDirectory() {
        try {
            directory = arq::testing::MakePrivateDirectory("arqfuzz");
        } catch (const std::exception&) {
            std::abort();
        }
        file = (directory / "stream.bin").string();
    }
    ~StreamDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

bool WriteStream(const std::string& name, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace arq;
    uint32_t claimed = 0;
    for (size_t i = 0; i < 4 && i < size; ++i) claimed |= uint32_t{data[i]} << (8 * i);
    claimed %= MAX_CLAIMED + 1;
    const size_t skip = size < 4 ? size : 4;
    StreamDirectory place;
    if (!WriteStream(place.file, data + skip, size - skip)) std::abort();

    int16_t handle = FileOpen(place.file.c_str(), OPEN_READ);
    if (handle < 0) std::abort();
    Decoder d{};
    BitInput& s = d.input;
    s.handle = handle;
    s.compressedCount = static_cast<uint32_t>(size - skip);
    s.crc = 0xFFFFFFFFu;
    s.scrambling = false;

    // Guard bytes on both sides of the piece buffer show a stray write even
    // without the address sanitizer.
    static uint8_t storage[GUARD + WINDOW_SIZE + GUARD];
    for (uint8_t& byte : storage) byte = 0xA5;
    uint8_t* buffer = storage + GUARD;
    if (DecodeStart(d) == ARQ_OK) {
        uint32_t remaining = claimed;
        bool drained = false;
        while (remaining > 0 && !s.decodeError) {
            auto count = static_cast<uint16_t>(remaining < WINDOW_SIZE ? remaining : WINDOW_SIZE);
            DecodePiece(d, count, buffer);
            remaining -= count;
            // Once the stored bytes are used up and only zero bits are left,
            // every later piece repeats the same symbols and then all-zero
            // headers: one more piece shows that, the rest would only cost time.
            const bool zeros = BitInputDrained(s);
            if (zeros && drained) break;
            drained = zeros;
        }
    }
    for (size_t i = 0; i < GUARD; ++i)
        if (storage[i] != 0xA5 || storage[GUARD + WINDOW_SIZE + i] != 0xA5) std::abort();

    ReleaseDecoder(d);
    FileClose(handle);
    ResetAllState();
    return 0;
}
