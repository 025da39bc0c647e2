// Putting a raster header and its color map into memory, as the saver
// writes them: the layout, and what the writer puts in each word, are
// format.h's.
#ifndef SUNRAS_RASTER_HEADER_WRITE_H
#define SUNRAS_RASTER_HEADER_WRITE_H

#include <cstdint>

#include "host/records.h"

namespace raster {

struct HeaderValues {
    uint32_t width;               // at most 65535
    uint32_t height;              // at most 65535
    int32_t depth;                // 1, 4, 8, 24 or 32
    uint32_t type;                // RasterTypeStandard or RasterTypeRunLength
    uint32_t length;              // bytes of pixel data (pixelDataLength)
    const PaletteEntry *palette;  // read at depths up to 8 only
    int32_t paletteEntryCount;    // taken as 0..256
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
