// Data the tests feed the library: bytes that do not compress and lines of
// text that do, both the same for the same arguments on every run.
#ifndef ARQ_TESTS_SUPPORT_TEST_DATA_H
#define ARQ_TESTS_SUPPORT_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace arq::testing {

// Bytes that do not compress, fixed by seed.
inline std::string RandomBytes(size_t size, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Numbered lines naming word: text that compresses, different for each word.
inline std::string Text(size_t size, const std::string& word) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line * 7 % 1000) + ": " + word + " over the lazy dog\n";
    text.resize(size);
    return text;
}

}  // namespace arq::testing

#endif  // ARQ_TESTS_SUPPORT_TEST_DATA_H
