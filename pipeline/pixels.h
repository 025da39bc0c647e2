// Reading and writing single pixels of host bitmap rows.
//
//   depth 1   eight pixels a byte, the leftmost in the most significant bit
//   depth 4   two pixels a byte, the leftmost in the high nibble
//   depth 8   one byte a pixel
//   depth 24  three bytes: blue, green, red (ColorOrderBgr) or red, green, blue
//   depth 32  four bytes: the pad (alpha) lane, then the colors as at 24; or
//             the colors first and the pad last (HostFlagPadLast)
#ifndef SUNRAS_PIPELINE_PIXELS_H
#define SUNRAS_PIPELINE_PIXELS_H

#include <cstdint>

#include "pipeline/bit_tables.h"
#include "pipeline/bitmap.h"
#include "host/records.h"
#include "pipeline/picture.h"

namespace sunras {

inline uint32_t indexAt(const uint8_t *row, int32_t depth, uint32_t x) {
    switch (depth) {
    case 1: return pixelBit(row[x / 8], x % 8);
    case 4: return (uint32_t{row[x / 2]} >> (x % 2 ? 0 : 4)) & 0xFu;
    default: return row[x];
    }
}

// Sets pixel x of a row whose bytes were zeroed first.
inline void putIndex(uint8_t *row, int32_t depth, uint32_t x, uint32_t index) {
    switch (depth) {
    case 1: row[x / 8] = static_cast<uint8_t>(row[x / 8] | bitOfPixel(index, x % 8)); break;
    case 4:
        row[x / 2] = static_cast<uint8_t>(row[x / 2] | ((index & 0xFu) << (x % 2 ? 0 : 4)));
        break;
    default: row[x] = static_cast<uint8_t>(index); break;
    }
}

// How the pixels of one bitmap are laid out.
struct PixelLayout {
    int32_t depth = 8;
    bool rgbOrder = false;  // ColorOrderRgb
    bool padLast = false;   // 32-bit: HostFlagPadLast
    const PaletteEntry *palette = nullptr;
    int32_t entryCount = 0;  // 0: no palette, values are gray levels
};

inline PixelLayout layoutOf(const BitmapDescriptor &bitmap) {
    return {bitmap.bitsPerPixel, bitmap.colorOrder == ColorOrderRgb,
            (bitmap.hostFlags & HostFlagPadLast) != 0, bitmap.palette, bitmap.paletteEntryCount};
}

// The gray level of value v at a depth without a palette: 0 black, the
// largest value white.
inline uint8_t grayLevel(uint32_t v, int32_t depth) {
    uint32_t top = depth >= 8 ? 255u : (1u << depth) - 1u;
    return static_cast<uint8_t>(v * 255u / top);
}

// The color of an index: its palette entry (black past the palette's end),
// or its gray level when there is no palette.
inline Rgba indexColor(const PixelLayout &layout, uint32_t index) {
    if (layout.entryCount <= 0) {
        uint8_t g = grayLevel(index, layout.depth);
        return {g, g, g, 255};
    }
    if (index >= 256) return {0, 0, 0, 255};
    const PaletteEntry &e = layout.palette[index];
    return {e.red, e.green, e.blue, 255};
}

}  // namespace sunras

#endif
