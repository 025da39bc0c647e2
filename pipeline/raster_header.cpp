// Reading the raster header in the host.
#include "pipeline/raster_header.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>

#include "pipeline/descriptor.h"

#include "raster/color_map.h"
#include "raster/format.h"
#include "raster/row_bytes.h"

namespace sunras {

std::optional<RasterHeaderFields> parseRasterHeader(const uint8_t *bytes, uint64_t size) {
    using namespace raster;
    // The size test comes first: the field reads below index up to the end of the header without
    // checking again.
    if (size < RasterHeaderSize || !startsWithRasterMagic(bytes, size)) return std::nullopt;
    RasterHeaderFields h;
    h.width = readHeaderField(bytes, HeaderWidthOffset);
    h.height = readHeaderField(bytes, HeaderHeightOffset);
    h.depth = readHeaderField(bytes, HeaderDepthOffset);
    h.length = readBigEndian32(bytes + HeaderLengthOffset);
    h.type = readHeaderField(bytes, HeaderTypeOffset);
    h.mapType = readHeaderField(bytes, HeaderMapTypeOffset);
    h.mapLength = readHeaderField(bytes, HeaderMapLengthOffset);
    return h;
}

uint64_t rasterInputLimit(const RasterHeaderFields &header) {
    using namespace raster;
    // The map length counts here whatever the map type, so the limit may exceed what
    // pixelDataStart would give but never cuts a map short.
    const uint64_t dataStart = RasterHeaderSize + uint64_t{header.mapLength};
    const uint64_t line =
        evenLength(rowBytes(static_cast<int32_t>(header.depth), header.width).value_or(0));
    const uint64_t height = header.height;
    // The 64-bit height keeps the products from wrapping. For 100 x 10 pixels at depth 8, plain
    // rows take 1000 bytes and run-length ones 2 * 11 * 100 + 3 = 2203.
    const uint64_t rows =
        header.type == RasterTypeRunLength ? 2 * (height + 1) * line + 3 : height * line;
    constexpr uint64_t Margin = 65536;
    return dataStart + rows + Margin;
}

bool readRasterHeader(const InputBytes &input, RasterHeaderFields &header, std::string &error) {
    uint8_t bytes[raster::RasterHeaderSize] = {};
    ssize_t got = readAt(input, bytes, sizeof bytes, 0);
    if (got < 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    // A short read is no error yet: parsing refuses it by its size, and got then tells which text
    // fits.
    std::optional<RasterHeaderFields> parsed = parseRasterHeader(bytes, static_cast<uint64_t>(got));
    if (!parsed) {
        error =
            got < static_cast<ssize_t>(raster::RasterHeaderSize) ? ShortHeaderText : NoMagicText;
        return false;
    }
    // Set only on success, so a failed call leaves the caller's header as it was.
    header = *parsed;
    return true;
}

uint64_t pixelDataStart(const RasterHeaderFields &header) {
    return raster::pixelDataOffset(header.mapType, header.mapLength);
}

// The names are string literals: callers may keep the pointer and must not free it.
const char *rasterTypeName(uint32_t type) {
    switch (type) {
    case 0: return "old";
    case 1: return "standard";
    case 2: return "run-length";
    case 3: return "RGB order";
    case 4: return "TIFF";
    case 5: return "IFF";
    case 0xFFFF: return "experimental";
    default: return "unknown";
    }
}

const char *mapTypeName(uint32_t mapType) {
    switch (mapType) {
    case 0: return "none";
    case 1: return "RGB planes";
    case 2: return "raw";
    default: return "unknown";
    }
}

}  // namespace sunras
