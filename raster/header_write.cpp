// putHeader: the 32 header bytes and the three-plane color map.
#include "raster/header_write.h"

#include <algorithm>
#include <cstring>

#include "raster/format.h"

namespace raster {

uint32_t pixelDataLength(uint64_t bytes) {
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

void putHeaderLength(uint8_t *header, uint32_t length) {
    writeBigEndian32(header + HeaderLengthOffset, length);
}

uint32_t headerEntryCount(int32_t paletteEntryCount) {
    return static_cast<uint32_t>(std::clamp<int32_t>(paletteEntryCount, 0, PaletteCapacity));
}

uint32_t putHeader(uint8_t *out, const HeaderValues &values) {
    bool withMap = !isDeep(values.depth);
    uint32_t entries = withMap ? headerEntryCount(values.paletteEntryCount) : 0;

    std::memcpy(out, RasterMagic, sizeof RasterMagic);
    writeBigEndian32(out + HeaderWidthOffset, values.width & 0xFFFF);
    writeBigEndian32(out + HeaderHeightOffset, values.height & 0xFFFF);
    writeBigEndian32(out + HeaderDepthOffset, static_cast<uint32_t>(values.depth));
    putHeaderLength(out, values.length);
    writeBigEndian32(out + HeaderTypeOffset, values.type);
    // No entries, no map: map type 0. Map type 1 with length 0 means the
    // same to a loader, but most other readers refuse that combination.
    writeBigEndian32(out + HeaderMapTypeOffset,
                     withMap && entries > 0 ? MapTypeRgbPlanes : MapTypeNone);
    writeBigEndian32(out + HeaderMapLengthOffset, 3 * entries);

    uint8_t *red = out + RasterHeaderSize;
    uint8_t *green = red + entries;
    uint8_t *blue = green + entries;
    for (uint32_t i = 0; i < entries; ++i) {
        red[i] = values.palette[i].red;
        green[i] = values.palette[i].green;
        blue[i] = values.palette[i].blue;
    }
    return RasterHeaderSize + 3 * entries;
}

}  // namespace raster
