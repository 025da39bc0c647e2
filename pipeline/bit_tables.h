// Bytes of eight 1-bit pixels (the leftmost in the most significant bit):
// reading one pixel's bit, packing up to eight bits into a byte, and tables
// over the 256 values of such a byte, built once and then used a byte at a
// time.
#ifndef SUNRAS_PIPELINE_BIT_TABLES_H
#define SUNRAS_PIPELINE_BIT_TABLES_H

#include <array>
#include <cstdint>

namespace sunras {

// The bit of pixel k (0: leftmost) of a byte.
inline constexpr uint32_t pixelBit(uint32_t byte, uint32_t k) { return (byte >> (7 - k)) & 1u; }

// A bit (its lowest, 0 or 1) in the place of pixel k of a byte.
inline constexpr uint32_t bitOfPixel(uint32_t bit, uint32_t k) { return (bit & 1u) << (7 - k); }

// The byte of the first count pixels (at most 8), pixel k's bit being
// bit(k) & 1; the bits of the pixels past count are 0.
template <typename Bit>
inline uint8_t packPixelBits(uint32_t count, Bit bit) {
    uint32_t out = 0;
    for (uint32_t k = 0; k < 8; ++k)
        out = (out << 1) | (k < count ? static_cast<uint32_t>(bit(k)) & 1u : 0u);
    return static_cast<uint8_t>(out);
}

// Each byte with every pixel's bit b replaced by bits[b] (0 or 1).
inline std::array<uint8_t, 256> bitMapTable(const uint8_t (&bits)[2]) {
    std::array<uint8_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte)
        table[byte] = packPixelBits(8, [&](uint32_t k) { return bits[pixelBit(byte, k)]; });
    return table;
}

// Each byte as the eight samples of its pixels, samples[b] for bit b.
inline std::array<std::array<uint8_t, 8>, 256> eightSampleTable(const uint8_t (&samples)[2]) {
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte)
        for (uint32_t k = 0; k < 8; ++k) table[byte][k] = samples[pixelBit(byte, k)];
    return table;
}

}  // namespace sunras

#endif
