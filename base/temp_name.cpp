// Temporary names "CX" + five digits + ".$$$" from one 16-bit counter per
// run, started where this process's seed says, so two processes working in
// one directory try different names. Taking a name creates the file
// exclusively (0600, never through a link), or gives it to an unnamed file
// (never replacing a name), so nobody can slip a file or link in between; a
// taken name moves on, and the counter wraps around.
#include <cstring>

#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"

namespace arq {
namespace {

constexpr size_t PREFIX_CHARS = 3;
constexpr size_t SUFFIX_CHARS = 9;  // five digits and ".$$$"

// The counter as five digits with leading zeros, then ".$$$".
void PutSuffix(char* at, uint16_t counter) {
    unsigned value = counter;
    for (int i = 4; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    std::memcpy(at + 5, ".$$$", 5);
}

// Shared by every directory and prefix; only ever moves forward in a run.
constinit uint16_t tempCounter = 0;
constinit bool counterSeeded = false;

void ResetTempCounter() {
    tempCounter = 0;
    counterSeeded = false;
}

// Tries names from the counter on until create takes one or fails for
// another reason than a taken name; every value is tried at most once.
template <typename Create>
int16_t TakeName(char* suffix, Create create) {
    if (!counterSeeded) {
        tempCounter = static_cast<uint16_t>(PlatProcessSeed());
        counterSeeded = true;
    }
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        ++tempCounter;
        PutSuffix(suffix, tempCounter);
        bool exists = false;
        int16_t handle = create(&exists);
        if (handle != ARQ_TEMP_FILE_ERROR || !exists) return handle;
    }
    return ARQ_TEMP_FILE_ERROR;
}

const bool registered = RegisterReset(ResetTempCounter);

bool Digits(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

bool IsTemporaryName(const char* leaf) {
    if (leaf == nullptr) return false;
    size_t length = std::strlen(leaf);
    if (length < 4 || std::strcmp(leaf + length - 4, ".$$$") != 0) return false;
    if (length == 11 && (leaf[0] == 'C' || leaf[0] == 'c') && (leaf[1] == 'X' || leaf[1] == 'x'))
        return Digits(leaf + 2, 5);
    return length == 13 && leaf[0] == '~' && Digits(leaf + 1, 8);
}

namespace {

// Takes a fresh temporary name in dir with take (which returns a handle or
// ARQ_OK, or ARQ_TEMP_FILE_ERROR with *exists set for a taken name); the
// MemAlloc'd name goes to *name.
template <typename Take>
int16_t TakeNameAt(PlatDir* dir, const char* prefix, char** name, Take take) {
    if (name != nullptr) *name = nullptr;
    if (dir == nullptr || prefix == nullptr || name == nullptr) return ARQ_BAD_ARGUMENT;
    auto* buffer = static_cast<char*>(MemAlloc(PREFIX_CHARS + SUFFIX_CHARS + 1));
    if (buffer == nullptr) return ARQ_NO_MEMORY;
    buffer[0] = '\0';
    std::strncat(buffer, *prefix == '\0' ? TEMP_PREFIX : prefix, PREFIX_CHARS);
    char* suffix = buffer + std::strlen(buffer);
    int16_t taken = TakeName(suffix, [&](bool* exists) { return take(buffer, exists); });
    if (taken < 0) {
        MemFree(buffer);
        return taken;
    }
    *name = buffer;
    return taken;
}

}  // namespace

int16_t MakeTempFileAt(PlatDir* dir, const char* prefix, char** name) {
    (void)registered;
    return TakeNameAt(dir, prefix, name, [&](const char* leaf, bool* exists) -> int16_t {
        PlatStream* stream = PlatCreateExclusiveAt(dir, leaf, exists);
        if (stream == nullptr) return ARQ_TEMP_FILE_ERROR;
        int16_t adopted = FileAdopt(stream, leaf);
        if (adopted < 0) PlatDeleteAt(dir, leaf);
        return adopted;
    });
}

int16_t MakeUnnamedFileAt(PlatDir* dir) {
    PlatStream* stream = PlatCreateUnnamedAt(dir);
    if (stream == nullptr) return ARQ_TEMP_FILE_ERROR;
    return FileAdopt(stream, "");
}

int16_t LinkTempNameAt(int16_t handle, PlatDir* dir, const char* prefix, char** name) {
    return TakeNameAt(dir, prefix, name, [&](const char* leaf, bool* exists) -> int16_t {
        return FileLinkAt(handle, dir, leaf, exists) == ARQ_OK ? ARQ_OK : ARQ_TEMP_FILE_ERROR;
    });
}

void SetTempCounter(uint16_t value) {
    tempCounter = value;
    counterSeeded = true;
}

}  // namespace arq
