// The scrambler primitives: the round trip, the key schedule as documented in
// docs/FORMAT.md, and the properties a reader and a writer rely on.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/internal_access.h"

namespace arq {
namespace {

// One CRC-32 table step, done bit by bit, for an independent key schedule.
uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
}

void ReferenceUpdate(ScrambleKeys& k, uint8_t b) {
    k.key0 = CrcStep(k.key0, b);
    k.key1 += k.key0 & 0xFFu;
    k.key2 = CrcStep(k.key1 * KEY_MULTIPLIER + 1u, static_cast<uint8_t>(k.key1 >> 24));
}

bool SameKeys(const ScrambleKeys& a, const ScrambleKeys& b) {
    return a.key0 == b.key0 && a.key1 == b.key1 && a.key2 == b.key2;
}

// Scrambling then unscrambling from the same keys gives back every byte, and
// the stored bytes are not the plain ones.
TEST(Scrambler, RoundTripOverALongSequence) {
    ScrambleKeys writer;
    ScrambleKeys reader;
    ASSERT_EQ(InitScrambleKeys(&writer, "secret"), ARQ_OK);
    ASSERT_EQ(InitScrambleKeys(&reader, "secret"), ARQ_OK);
    std::mt19937 random(5);
    int changed = 0;
    for (int i = 0; i < 100000; ++i) {
        uint8_t plain = i % 4 == 0 ? 0 : static_cast<uint8_t>(random());
        uint8_t stored = ScrambleByte(&writer, plain);
        changed += stored != plain;
        ASSERT_EQ(UnscrambleByte(&reader, stored), plain) << "at byte " << i;
    }
    EXPECT_TRUE(SameKeys(writer, reader));
    EXPECT_GT(changed, 99000);
}

// Keys from a password follow the documented schedule from the four constants.
TEST(Scrambler, KeysFollowTheDocumentedSchedule) {
    ScrambleKeys expected = {KEY_INIT_0, KEY_INIT_1, KEY_INIT_2};
    for (const char* p = "Pa55 word"; *p != '\0'; ++p)
        ReferenceUpdate(expected, static_cast<uint8_t>(*p));
    ScrambleKeys keys;
    ASSERT_EQ(InitScrambleKeys(&keys, "Pa55 word"), ARQ_OK);
    EXPECT_TRUE(SameKeys(keys, expected));

    for (int b = 0; b < 256; ++b) {
        ReferenceUpdate(expected, static_cast<uint8_t>(b));
        UpdateScrambleKeys(&keys, static_cast<unsigned>(b));
        ASSERT_TRUE(SameKeys(keys, expected)) << "byte " << b;
    }
}

// The keystream byte is bits 8 to 15 of t x (t XOR 1), t = low 16 bits of key2 OR 2.
TEST(Scrambler, KeystreamByteFromKey2) {
    struct Case {
        uint32_t key2;
        uint8_t expected;
    } cases[] = {{0, 0x00}, {0xFFFF, 0x00}, {0x1234, 0xB5}, {0xABCDEF01, 0xAB}};
    for (const Case& c : cases) {
        ScrambleKeys keys = {1, 2, c.key2};
        EXPECT_EQ(KeystreamByte(&keys), c.expected) << std::hex << c.key2;
        EXPECT_EQ(keys.key2, c.key2);
    }
}

// InitScrambleKeys does not depend on the keys it overwrites.
TEST(Scrambler, InitIgnoresThePreviousState) {
    ScrambleKeys a;
    ScrambleKeys b = {0xDEADBEEF, 0x01234567, 0x89ABCDEF};
    ASSERT_EQ(InitScrambleKeys(&a, "pw"), ARQ_OK);
    for (int i = 0; i < 50; ++i) ScrambleByte(&a, static_cast<uint8_t>(i));
    ASSERT_EQ(InitScrambleKeys(&a, "pw"), ARQ_OK);
    ASSERT_EQ(InitScrambleKeys(&b, "pw"), ARQ_OK);
    EXPECT_TRUE(SameKeys(a, b));
}

// An empty or absent password leaves the three initial values.
TEST(Scrambler, EmptyPasswordLeavesInitialValues) {
    ScrambleKeys initial = {KEY_INIT_0, KEY_INIT_1, KEY_INIT_2};
    ScrambleKeys keys = {9, 9, 9};
    ASSERT_EQ(InitScrambleKeys(&keys, ""), ARQ_OK);
    EXPECT_TRUE(SameKeys(keys, initial));
    keys = {9, 9, 9};
    ASSERT_EQ(InitScrambleKeys(&keys, nullptr), ARQ_OK);
    EXPECT_TRUE(SameKeys(keys, initial));
}

// After one update key2 depends on the new key1 only, not on the old key2.
TEST(Scrambler, NewKey2IgnoresOldKey2) {
    ScrambleKeys a = {0x11111111, 0x22222222, 0x33333333};
    ScrambleKeys b = {0x11111111, 0x22222222, 0xCCCCCCCC};
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    UpdateScrambleKeys(&a, 'x');
    UpdateScrambleKeys(&b, 'x');
    EXPECT_TRUE(SameKeys(a, b));
}

// Only the low 8 bits of the byte fed to the update count.
TEST(Scrambler, UpdateTakesTheLowByte) {
    ScrambleKeys a = {KEY_INIT_0, KEY_INIT_1, KEY_INIT_2};
    ScrambleKeys b = a;
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    UpdateScrambleKeys(&a, 0x141);
    UpdateScrambleKeys(&b, 0x41);
    EXPECT_TRUE(SameKeys(a, b));
}

// Without memory for the CRC table no keys are prepared.
TEST(Scrambler, NoMemoryForTheCrcTable) {
    ScrambleKeys keys = {1, 2, 3};
    MemFailAfter(0);
    EXPECT_EQ(InitScrambleKeys(&keys, "pw"), ARQ_NO_MEMORY);
    EXPECT_EQ(keys.key0, 1u);
}

}  // namespace
}  // namespace arq
