// What colors a picture uses, counted a row at a time, and the palette
// index of each of them: the facts a save to 1, 4 or 8 bits is planned
// from and the table its rows are mapped through.
//
// Indexed rows (depth 1, 4, 8) mark the indexes that occur. Deep rows (24,
// 32) mark their 24-bit colors, keyed red << 16 | green << 8 | blue, in a
// presence bitmap of 2^24 bits (2 MB): one load and one store a pixel, no
// hashing, and the colors come out in ascending order by walking the bits.
// 32-bit rows also note a pad (alpha) lane below 255: a transparent pixel.
//
// The index table for deep rows is direct: 2^24 bytes of address space,
// mapped on demand, of which only the pages of colors in use are ever
// touched (a few hundred KB for 256 colors).
#ifndef SUNRAS_PIPELINE_COLOR_CENSUS_H
#define SUNRAS_PIPELINE_COLOR_CENSUS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/records.h"
#include "pipeline/pixels.h"

namespace sunras {

inline constexpr uint32_t ColorKeyCount = uint32_t{1} << 24;

inline uint32_t colorKeyOf(uint8_t red, uint8_t green, uint8_t blue) {
    return (uint32_t{red} << 16) | (uint32_t{green} << 8) | uint32_t{blue};
}

struct ColorCensus {
    // Indexed rows.
    std::array<bool, 256> usedIndexes{};
    // Deep rows: bit k of word k / 64 set when color k occurs (empty until
    // the first deep row).
    std::vector<uint64_t> colorBits;
    uint32_t colorCount = 0;
    bool transparent = false;
};

// Marks the pixels of one row of a bitmap with the given layout. Throws
// std::bad_alloc when the presence bitmap cannot be had.
void addRowToCensus(ColorCensus &census, const PixelLayout &layout, const uint8_t *row,
                    uint32_t width);

// The census of every row of a bitmap that holds its rows.
void takeCensus(const BitmapDescriptor &bitmap, ColorCensus &census);

// The highest index an indexed census marked (0 when none).
uint32_t highestUsedIndex(const ColorCensus &census);

// The colors of a deep census in ascending key order.
std::vector<uint32_t> censusColors(const ColorCensus &census);

// A palette index for each 24-bit color key, over 2^24 bytes mapped on
// demand. Not copyable; unmapped when it goes.
class ColorIndexTable {
public:
    ColorIndexTable() = default;
    ColorIndexTable(const ColorIndexTable &) = delete;
    ColorIndexTable &operator=(const ColorIndexTable &) = delete;
    ~ColorIndexTable();

    // Maps the table (all zero); false when the address space is refused.
    bool create();
    bool created() const { return bytes_ != nullptr; }
    void set(uint32_t key, uint8_t index) { bytes_[key] = index; }
    const uint8_t *bytes() const { return bytes_; }

private:
    uint8_t *bytes_ = nullptr;
};

// The palette indexes of width pixels of a deep row (depth 24 or 32 of
// layout), one byte each, through the table.
void indexDeepRow(const PixelLayout &layout, const uint8_t *row, uint32_t width,
                  const uint8_t *table, uint8_t *indexes);

// Packs width one-byte indexes into a row of depth 1, 4 or 8 (for 8, a copy).
void packIndexes(const uint8_t *indexes, uint32_t width, int32_t depth, uint8_t *row);

}  // namespace sunras

#endif
