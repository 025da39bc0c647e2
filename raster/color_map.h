// The palette a load gives the host's bitmap, from the header's map type
// and map length and the file's depth.
//
//   map type            map length  depth  from the file          palette
//   1 (RGB planes)      not 0       any    the map is read        map length / 3 entries
//   2 (raw)             any         1      the map is passed over (0,1,2), (3,4,5)
//   2                   any         8      passed over            16 greys 0, 17, ... 255
//   2                   any         other  passed over            none
//   0, 3..65535, or 1
//   with map length 0   any         1      nothing                white, black
//   as above            any         8      nothing                256 greys 0..255
//   as above            any         other  nothing                none
//
// (colors as red, green, blue). The map's planes are laid out as format.h
// says. A palette holds at most 256 entries: of a longer map the first 256
// entries of each plane are taken and the rest is read past. After the step
// the file stands at the pixel data: byte 32 + map length for map types 1
// and 2, byte 32 for every other map type.
#ifndef SUNRAS_RASTER_COLOR_MAP_H
#define SUNRAS_RASTER_COLOR_MAP_H

#include <cstdint>

#include "host/records.h"
#include "raster/format.h"

namespace raster {

// How the map buffer holds its entries.
enum class ColorMapLayout : uint8_t {
    Planes,   // as the file stores them: n red bytes, n green, n blue
    Triples,  // a built-in table: red, green, blue of each entry in turn
};

struct ColorMap {
    uint8_t bytes[ColorMapCapacity];
    ColorMapLayout layout;
    uint32_t entryCount;  // 0 to 256; 0 gives no palette
};

// The entries of the palette a load gives for a file of this map type, map
// length and depth, by the table above (0: none, the bitmap's palette is
// left alone). Inline, so that hosts describing a file without loading it
// ask the same rule (the filter library exports only its entry points).
inline uint32_t paletteEntryCount(uint32_t mapType, uint32_t mapLength, int32_t depth) {
    if (mapType == MapTypeRgbPlanes && mapLength != 0)
        return mapLength / 3 < PaletteCapacity ? mapLength / 3 : PaletteCapacity;
    if (mapType == MapTypeRaw) return depth == 1 ? 2 : depth == 8 ? 16 : 0;
    return depth == 1 ? 2 : depth == 8 ? 256 : 0;
}

// Where the pixel data begins once the map is read or passed over: behind
// the map for map types 1 and 2, right behind the header for every other
// map type, whatever its map length says. Inline for the hosts, as above.
inline uint64_t pixelDataOffset(uint32_t mapType, uint32_t mapLength) {
    const bool mapInFile = mapType == MapTypeRgbPlanes || mapType == MapTypeRaw;
    return RasterHeaderSize + (mapInFile ? uint64_t{mapLength} : 0);
}

// Reads a map of type 1 or passes over one of type 2, or does neither, with
// the file standing right behind the header, and fills map. StatusSuccess,
// or StatusReadFailed when a map of type 1 is shorter than its map length.
int32_t readColorMap(int32_t handle, uint32_t mapType, uint32_t mapLength, int32_t depth,
                     ColorMap &map);

// The palette entries of map: blue, green, red, 0.
void buildPalette(const ColorMap &map, PaletteEntry (&palette)[PaletteCapacity]);

// Stores the entry count in the bitmap and hands it the palette; does
// nothing when the map has no entries.
void installPalette(BitmapDescriptor *bitmap, const ColorMap &map);

}  // namespace raster

#endif
