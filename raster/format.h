// The Sun raster file layout, as this filter reads and writes it: the one
// description of the header, the color map and the rows, which the probe,
// the loader, the color map rules and the saver point to.
//
//   offset size field       meaning
//   0      4    magic       59 A6 6A 95
//   4      4    width       pixels per row
//   8      4    height      rows
//   12     4    depth       bits per pixel: 1, 4, 8, 24 or 32
//   16     4    length      bytes of pixel data behind the map (rows with their
//                           fill bytes, or the encoded stream of type 2);
//                           FF FF FF FF when that does not fit
//   20     4    type        1 plain rows, 2 run-length, 3 plain rows in RGB order,
//                           4 embedded TIFF, 5 embedded IFF
//   24     4    map type    0 none, 1 RGB planes, 2 raw
//   28     4    map length  bytes of color map behind the header
//
// Every word is big-endian. Of width, height, depth, type, map type and map
// length only the low 16 bits (bytes 2 and 3 of the word) are read; the
// writer puts 0 in the high halves. The length word is never read; readers
// such as netpbm and GraphicsMagick take it as the size of the pixel data
// and refuse a file whose word says otherwise, so the writer counts what it
// writes. The writer puts map type 1 at depths up to 8 when the map has
// entries; without entries, and above 8, map type 0 with map length 0
// (readers take both as no map, but most refuse map type 1 with length 0).
//
// The color map (map type 1) follows the header: three planes of n = map
// length / 3 bytes, red of entries 0..n-1, then green, then blue; the one or
// two bytes behind the blue plane belong to no entry.
//
// Pixel data follows the map, top row first: rows of the depth's row bytes
// (row_bytes.h; no depth but 1, 4, 8, 24 and 32 has rows), each padded to an
// even length. Type 2 run-length encodes all padded rows as one stream
// (run_length.h).
#ifndef SUNRAS_RASTER_FORMAT_H
#define SUNRAS_RASTER_FORMAT_H

#include <cstdint>
#include <cstring>
#include <optional>

#include "raster/row_bytes.h"

namespace raster {

inline constexpr uint32_t RasterHeaderSize = 32;
inline constexpr uint8_t RasterMagic[4] = {0x59, 0xA6, 0x6A, 0x95};

// The largest width and height a raster file holds: its header keeps 16
// bits of each.
inline constexpr uint32_t LargestSide = 65535;

// Header word offsets.
inline constexpr uint32_t HeaderWidthOffset = 4;
inline constexpr uint32_t HeaderHeightOffset = 8;
inline constexpr uint32_t HeaderDepthOffset = 12;
inline constexpr uint32_t HeaderLengthOffset = 16;
inline constexpr uint32_t HeaderTypeOffset = 20;
inline constexpr uint32_t HeaderMapTypeOffset = 24;
inline constexpr uint32_t HeaderMapLengthOffset = 28;

enum RasterType : uint32_t {
    RasterTypeStandard = 1,
    RasterTypeRunLength = 2,
    RasterTypeRgbOrder = 3,
    RasterTypeTiff = 4,
    RasterTypeIff = 5,
};

enum MapType : uint32_t {
    MapTypeNone = 0,
    MapTypeRgbPlanes = 1,
    MapTypeRaw = 2,
};

// The largest color map the filter holds: 256 entries of three bytes.
inline constexpr uint32_t ColorMapCapacity = 768;
inline constexpr uint32_t PaletteCapacity = 256;

// Whether the count bytes at bytes begin with the magic; false when there
// are fewer than four.
inline bool startsWithRasterMagic(const uint8_t *bytes, uint64_t count) {
    return count >= sizeof RasterMagic && std::memcmp(bytes, RasterMagic, sizeof RasterMagic) == 0;
}

// Big-endian numbers, assembled and split byte by byte.
inline uint32_t readBigEndian16(const uint8_t *bytes) {
    return (uint32_t{bytes[0]} << 8) | uint32_t{bytes[1]};
}

inline uint32_t readBigEndian32(const uint8_t *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

inline void writeBigEndian32(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

// The low half of the header word at offset: the only part of width,
// height, depth, type, map type and map length that counts.
inline uint32_t readHeaderField(const uint8_t *header, uint32_t offset) {
    return readBigEndian16(header + offset + 2);
}

// a * b, or nothing when the product does not fit in 32 bits: every buffer
// size handed to the kernel goes through here.
inline std::optional<uint32_t> checkedSize(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT32_MAX / a) return std::nullopt;
    return static_cast<uint32_t>(a * b);
}

inline bool isDeep(int32_t depth) { return depth > 8; }

}  // namespace raster

#endif
