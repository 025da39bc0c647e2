// What the Qt plugin asks of the shared host code (tools/hostlib), in one
// place and without Qt: a raster file planned and streamed into rows of the
// layout a QImage format has, and a picture given a row at a time saved
// through the filter. The handler (handler.cpp) maps these layouts to
// QImage formats and the plugin's options.
#ifndef SUNRAS_QT_HOST_ADAPTER_H
#define SUNRAS_QT_HOST_ADAPTER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/completeness.h"
#include "hostlib/raster_header.h"
#include "host/records.h"

namespace sunras::qt {

// The rows a read gives, as the QImage formats hold them:
//   Mono     1 bit a pixel, the leftmost in the most significant bit, two colors
//   Indexed  one byte a pixel, the file's index; a color table of 2, 16 or 256
//   Gray     one byte a pixel, 0 black to 255 white
//   Rgb      red, green, blue bytes
//   Argb     32-bit words 0xAARRGGBB in native order, alpha from the pad lane
//   Xrgb     32-bit words 0xFFRRGGBB in native order (the pad lane holds one value)
enum class RowLayout { Mono, Indexed, Gray, Rgb, Argb, Xrgb };

// The bytes of one row of width pixels in layout (without alignment).
uint64_t layoutRowBytes(RowLayout layout, uint32_t width);

// What a header alone says: the smallest layout a read can give (the
// file's palette and pad lane are told only by loading: depth 1 may give
// Indexed, depth 8 Gray, depth 32 Xrgb), and the most bytes a file of this
// header can need, its pixel data encoded at its worst.
RowLayout layoutFromHeader(const RasterHeaderFields &header);
uint64_t largestFileFor(const RasterHeaderFields &header);

// Room for the pixels of a picture of size bytes (backed by huge pages
// where the system gives them, as the other hosts' pictures are), or null;
// freePixels gives it back.
uint8_t *allocatePixels(uint64_t size);
void freePixels(void *pixels);

// A raster file probed and looked at: everything a read needs to size its
// picture before the rows come.
struct RasterPlan {
    FileInfoRecord info{};
    RowLayout layout = RowLayout::Rgb;
    std::vector<uint32_t> colors;  // Mono and Indexed: 0xFFRRGGBB for each index
    bool padLast = false;          // depth 32: the pad lane is the pixel's last byte
    bool settled = false;          // layout and colors are known (depth 1, 4, 8: once the
                                   // filter installed the palette, at the first row)
};

// Probes fileName and refuses what its header claims beyond its bytes; at
// depth 24 and 32 also settles the layout (32: from the pad lanes of every
// row). False with the reason in error.
bool planRaster(const std::string &fileName, RasterPlan &plan, std::string &error);

// Settles the layout of a planned file of depth 1, 4 or 8 before its read,
// from the palette the filter installs (loading stops at the first row).
bool settleLayout(const std::string &fileName, RasterPlan &plan, std::string &error);

// Streams the rows of a planned file into the rows rowAt gives (each at
// least layoutRowBytes long); the layout is settled before the first call
// (rowAt(0) may size the picture from it). Rows the file lacks come as
// zero. The extent of the file's pixel data is left in extent, for a
// warning when it is cut.
bool readRaster(const std::string &fileName, RasterPlan &plan,
                const std::function<uint8_t *(int32_t rowIndex)> &rowAt, PixelDataExtent &extent,
                std::string &error);

// A picture to save, handed over a row at a time:
//   Bilevel  1 bit a pixel, leftmost in the most significant bit, 1 black;
//            invert: 1 is white
//   Palette  1 bit a pixel (depth 1) or one byte (depth 8), with palette
//   Gray     one byte a pixel
//   Rgb      red, green, blue bytes
//   Argb     32-bit words 0xAARRGGBB in native order
struct SaveSource {
    enum class Kind { Bilevel, Palette, Gray, Rgb, Argb };
    Kind kind = Kind::Rgb;
    int32_t width = 0;
    int32_t height = 0;
    int32_t paletteDepth = 8;
    bool invert = false;
    std::vector<uint32_t> palette;  // 0xAARRGGBB
    std::function<const uint8_t *(int32_t rowIndex)> rowAt;
};

// Saves source as the raster file fileName at depth, run-length encoded
// when runLength, with the host's conversions (which refuse a depth that
// cannot hold the picture, with the reason). False with the reason in error.
bool saveRaster(const SaveSource &source, int32_t depth, bool runLength,
                const std::string &fileName, std::string &error);

}  // namespace sunras::qt

#endif
