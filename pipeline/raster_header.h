// The 32-byte raster header as a host reads it for itself: the fields the
// filter's probe leaves out of FileInfoRecord (type, map type, map length,
// the length word), and their names. Where the pixel data begins and how
// long its rows are is completeness.h's.
//
// Every word is big-endian. Of width, height, depth, type, map type and
// map length only the low 16 bits count, as the filter reads them.
#ifndef SUNRAS_PIPELINE_RASTER_HEADER_H
#define SUNRAS_PIPELINE_RASTER_HEADER_H

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/descriptor.h"

namespace sunras {

struct RasterHeaderFields {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t length = 0;  // the length word, all 32 bits
    uint32_t type = 0;
    uint32_t mapType = 0;
    uint32_t mapLength = 0;
};

// Why bytes are no raster file: fewer than a header's 32, or without the
// magic. Every message that says so is one of these.
inline constexpr const char *ShortHeaderText = "not a raster file (shorter than a raster header)";
inline constexpr const char *NoMagicText = "not a raster file (no raster magic)";

// The header of a raster file from its first 32 bytes; nothing when there
// are fewer or the magic is wrong.
std::optional<RasterHeaderFields> parseRasterHeader(const uint8_t *bytes, uint64_t size);

// The header of input's file, read from its start without moving its
// descriptor's position. False, with the reason in error, when it cannot be read
// or holds no raster header.
bool readRasterHeader(const InputBytes &input, RasterHeaderFields &header, std::string &error);

// Where the pixel data begins, as the loader finds it: after the color map
// for map types 1 (RGB planes) and 2 (raw), right after the header for
// every other map type, whatever its map length says (the loader's rule,
// raster::pixelDataOffset).
uint64_t pixelDataStart(const RasterHeaderFields &header);

// The most bytes of a raster input worth keeping where a host copies it
// from a stream or from memory into a file of its own: the header and the
// map, the rows the header claims (a run-length stream at its longest,
// every byte an escaped 0x80, two bytes each), and a margin behind them, so
// that bytes after the pixel data can still be counted.
uint64_t rasterInputLimit(const RasterHeaderFields &header);

// "old", "standard", "run-length", "RGB order", "TIFF", "IFF",
// "experimental", or "unknown".
const char *rasterTypeName(uint32_t type);

// "none", "RGB planes", "raw", or "unknown".
const char *mapTypeName(uint32_t mapType);

}  // namespace sunras

#endif
