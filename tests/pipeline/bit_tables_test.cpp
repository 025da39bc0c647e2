// The 1-bit pixel helpers: each pixel's bit, bytes packed from up to eight
// bits (the pixels past the count as 0), and the tables over all 256 bytes
// against those.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "pipeline/bit_tables.h"

namespace {

using sunras::pixelBit;

TEST(BitTables, PixelBitsAreLeftmostHigh) {
    EXPECT_EQ(pixelBit(0x80, 0), 1u);
    EXPECT_EQ(pixelBit(0x80, 1), 0u);
    EXPECT_EQ(pixelBit(0x01, 7), 1u);
    EXPECT_EQ(pixelBit(0x01, 6), 0u);
    // Pixel 0 sits in the top bit, so pixel k's bit is 0x80 moved right by k: 0x80 for pixel 0,
    // 0x10 for pixel 3, 0x01 for pixel 7. The value 2 has its lowest bit clear and so must give no
    // bit at all.
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(sunras::bitOfPixel(1, k), 0x80u >> k);
        EXPECT_EQ(sunras::bitOfPixel(2, k), 0u) << "only the lowest bit counts";
        EXPECT_EQ(pixelBit(sunras::bitOfPixel(1, k), k), 1u);
    }
}

TEST(BitTables, PackingUndoesReadingForEveryByteAndCount) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (uint32_t count = 0; count <= 8; ++count) {
            const uint8_t packed =
                sunras::packPixelBits(count, [byte](uint32_t k) { return pixelBit(byte, k); });
            // The mask keeps the leftmost count pixels. For count 3, 0xFF << 5 is 0x1FE0, and
            // cutting it to a byte leaves 0xE0, the top three bits; count 8 keeps the whole byte.
            const uint32_t kept = count == 0 ? 0 : (0xFFu << (8 - count)) & 0xFFu;
            EXPECT_EQ(packed, byte & kept) << "byte " << byte << ", count " << count;
        }
    }
    // Only the lowest bit of what bit() gives counts.
    EXPECT_EQ(sunras::packPixelBits(8, [](uint32_t k) { return k % 2 ? 3u : 2u; }), 0x55);
}

TEST(BitTables, TablesMapEveryPixelOfEveryByte) {
    // Each pair is indexed by a pixel's bit: entry 0 is what a clear bit becomes, entry 1 what a
    // set bit becomes.
    const uint8_t same[2] = {0, 1}, inverted[2] = {1, 0}, clear[2] = {0, 0}, set[2] = {1, 1};
    const uint8_t samples[2] = {255, 7};
    const std::array<uint8_t, 256> identity = sunras::bitMapTable(same);
    const std::array<uint8_t, 256> inverse = sunras::bitMapTable(inverted);
    const std::array<uint8_t, 256> zeros = sunras::bitMapTable(clear);
    const std::array<uint8_t, 256> ones = sunras::bitMapTable(set);
    const auto eight = sunras::eightSampleTable(samples);
    for (uint32_t byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(identity[byte], byte);
        // Subtracting from 255 flips all eight bits without a borrow, as 0x0F gives 0xF0.
        EXPECT_EQ(inverse[byte], 255 - byte);
        EXPECT_EQ(zeros[byte], 0);
        EXPECT_EQ(ones[byte], 255);
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(eight[byte][k], samples[pixelBit(byte, k)]) << "byte " << byte;
    }
}

}  // namespace
