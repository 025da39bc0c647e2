// Putting a raster header and its color map into memory, as the saver
// writes them (layout in format.h):
//
//   magic       59 A6 6A 95
//   width       00 00, then the width as a 16-bit number
//   height      00 00, then the height as a 16-bit number
//   depth       00 00 00, then 1, 4, 8, 24 or 32
//   length      the bytes of pixel data that follow the map: L * height
//               for plain rows (fill bytes included), the encoded bytes
//               for run-length files; FF FF FF FF when that does not fit.
//               Readers such as netpbm and GraphicsMagick take this word
//               as the size of the pixel data and refuse a file whose
//               word says otherwise
//   type        1 plain rows, 2 run-length
//   map type    1 (RGB planes) at depths up to 8 with palette entries;
//               0 (none) without entries and above 8: readers take both
//               as no map, but most refuse map type 1 with length 0
//   map length  3 * n at depths up to 8, 0 above 8
//
// At depths up to 8 the map follows: the red bytes of entries 0..n-1, then
// their green bytes, then their blue bytes.
#ifndef SUNRAS_RASTER_HEADER_WRITE_H
#define SUNRAS_RASTER_HEADER_WRITE_H

#include <cstdint>

#include "host/records.h"

namespace raster {

struct HeaderValues {
    uint32_t width;                // at most 65535
    uint32_t height;               // at most 65535
    int32_t depth;                 // 1, 4, 8, 24 or 32
    uint32_t type;                 // RasterTypeStandard or RasterTypeRunLength
    uint32_t length;               // bytes of pixel data (pixelDataLength)
    const PaletteEntry *palette;   // read at depths up to 8 only
    int32_t paletteEntryCount;     // taken as 0..256
};

// The largest number of bytes putHeader puts: the header and a map of 256
// entries.
inline constexpr uint32_t HeaderWithMapCapacity = 32 + 3 * 256;

// The length word's value for bytes of pixel data: the count itself, or
// 0xFFFFFFFF when it does not fit in 32 bits.
uint32_t pixelDataLength(uint64_t bytes);

// Writes the length word of a header put by putHeader.
void putHeaderLength(uint8_t *header, uint32_t length);

// The palette entry count a header describes: the count clamped to 0..256.
uint32_t headerEntryCount(int32_t paletteEntryCount);

// Puts the header, and at depths up to 8 the color map, at out, which has
// room for HeaderWithMapCapacity bytes; returns the bytes put: 32 + 3 * n at
// depths up to 8, 32 above.
uint32_t putHeader(uint8_t *out, const HeaderValues &values);

}  // namespace raster

#endif
