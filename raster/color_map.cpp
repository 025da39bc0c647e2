// Choosing the palette's source, reading or passing over the map, and
// installing the palette (color_map.h).
#include "raster/color_map.h"

#include <algorithm>
#include <cstring>

#include "host/kernel.h"

namespace raster {
namespace {

// The built-in tables are filled for as many entries as the map's
// entryCount, which paletteEntryCount set.
void fillTriples(ColorMap &map, uint8_t (*shade)(uint32_t)) {
    for (uint32_t i = 0; i < map.entryCount; ++i) {
        uint8_t value = shade(i);
        map.bytes[3 * i] = value;
        map.bytes[3 * i + 1] = value;
        map.bytes[3 * i + 2] = value;
    }
}

void useTriples(ColorMap &map, const uint8_t *triples) {
    std::memcpy(map.bytes, triples, 3 * size_t{map.entryCount});
}

// Map type 2: its bytes are never used; depths 1 and 8 have fixed tables.
void rawMapTable(ColorMap &map, int32_t depth) {
    static constexpr uint8_t nearBlack[6] = {0, 1, 2, 3, 4, 5};
    if (depth == 1) {
        useTriples(map, nearBlack);
    } else if (depth == 8) {
        fillTriples(map, [](uint32_t k) { return static_cast<uint8_t>(17 * k); });
    }
}

// No usable map: white and black for depth 1, a grey ramp for depth 8.
void defaultTable(ColorMap &map, int32_t depth) {
    static constexpr uint8_t whiteBlack[6] = {255, 255, 255, 0, 0, 0};
    if (depth == 1) {
        useTriples(map, whiteBlack);
    } else if (depth == 8) {
        fillTriples(map, [](uint32_t i) { return static_cast<uint8_t>(i); });
    }
}

// A map of more than 256 entries per plane: it is read in pieces through
// scratch, and of each plane only the bytes of entries 0 to 255 are kept,
// at 0, 256 and 512 of the map buffer. Every byte of the map is consumed.
int32_t readLongMap(int32_t handle, uint32_t mapLength, ColorMap &map) {
    const uint32_t plane = mapLength / 3;
    uint8_t scratch[ColorMapCapacity];
    for (uint32_t offset = 0; offset < mapLength;) {
        uint32_t piece = std::min(mapLength - offset, ColorMapCapacity);
        if (KernelReadFile(handle, scratch, piece) != piece) return StatusReadFailed;
        for (uint32_t p = 0; p < 3; ++p) {
            // Kept bytes of plane p: map offsets [p * plane, p * plane + 256).
            uint32_t keptBegin = p * plane;
            uint32_t keptEnd = keptBegin + PaletteCapacity;
            uint32_t begin = std::max(offset, keptBegin);
            uint32_t end = std::min(offset + piece, keptEnd);
            if (begin < end) {
                std::memcpy(map.bytes + p * PaletteCapacity + (begin - keptBegin),
                            scratch + (begin - offset), end - begin);
            }
        }
        offset += piece;
    }
    return StatusSuccess;
}

}  // namespace

int32_t readColorMap(int32_t handle, uint32_t mapType, uint32_t mapLength, int32_t depth,
                     ColorMap &map) {
    map.layout = ColorMapLayout::Triples;
    map.entryCount = paletteEntryCount(mapType, mapLength, depth);

    if (mapType == MapTypeRgbPlanes && mapLength != 0) {
        map.layout = ColorMapLayout::Planes;
        const int32_t status = mapLength > ColorMapCapacity ? readLongMap(handle, mapLength, map)
                               : KernelReadFile(handle, map.bytes, mapLength) == mapLength
                                   ? StatusSuccess
                                   : StatusReadFailed;
        if (status != StatusSuccess) map.entryCount = 0;
        return status;
    }
    if (mapType == MapTypeRaw) {
        // Not checked: a failed move leaves the file behind the header, and
        // the rows are read from the map's bytes on, as a damaged file could
        // give them; the loader takes the data start from where the file
        // stands, whatever it is.
        KernelSeekFile(handle, static_cast<int32_t>(mapLength), KernelSeekCurrent);
        rawMapTable(map, depth);
        return StatusSuccess;
    }
    defaultTable(map, depth);
    return StatusSuccess;
}

void buildPalette(const ColorMap &map, PaletteEntry (&palette)[PaletteCapacity]) {
    const uint32_t n = map.entryCount;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t red, green, blue;
        if (map.layout == ColorMapLayout::Planes) {
            red = map.bytes[i];
            green = map.bytes[n + i];
            blue = map.bytes[2 * n + i];
        } else {
            red = map.bytes[3 * i];
            green = map.bytes[3 * i + 1];
            blue = map.bytes[3 * i + 2];
        }
        palette[i] = PaletteEntry{blue, green, red, 0};
    }
}

void installPalette(BitmapDescriptor *bitmap, const ColorMap &map) {
    if (map.entryCount == 0) return;
    PaletteEntry palette[PaletteCapacity] = {};
    buildPalette(map, palette);
    const auto count = static_cast<int32_t>(map.entryCount);
    bitmap->paletteEntryCount = count;
    KernelSetBitmapPalette(bitmap, palette, count);
}

}  // namespace raster
