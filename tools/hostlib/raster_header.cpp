// Reading the raster header in the host.
#include "raster_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sunras {
namespace {

// Big-endian 32-bit word; index counts words, so index 3 reads bytes 12 to 15. Widening before the
// shift keeps a high top byte out of the sign bit of int.
uint32_t word(const uint8_t *bytes, int index) {
    const uint8_t *p = bytes + 4 * index;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr uint32_t RasterMagicWord = 0x59A66A95;

}  // namespace

// The size test comes first, so a short buffer is never read for its magic.
std::optional<RasterHeaderFields> parseRasterHeader(const uint8_t *bytes, uint64_t size) {
    if (size < RasterHeaderBytes || word(bytes, 0) != RasterMagicWord) return std::nullopt;
    RasterHeaderFields h;
    // Only the low 16 bits count here and in the other masked fields: a stored 0x00010005 becomes
    // 5. The length keeps all 32 bits.
    h.width = word(bytes, 1) & 0xFFFF;
    h.height = word(bytes, 2) & 0xFFFF;
    h.depth = word(bytes, 3) & 0xFFFF;
    h.length = word(bytes, 4);
    h.type = word(bytes, 5) & 0xFFFF;
    h.mapType = word(bytes, 6) & 0xFFFF;
    h.mapLength = word(bytes, 7) & 0xFFFF;
    return h;
}

bool readRasterHeader(const std::string &fileName, RasterHeaderFields &header, std::string &error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(fileName.c_str(), "rb"),
                                                          std::fclose);
    if (!file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    uint8_t bytes[RasterHeaderBytes];
    size_t got = std::fread(bytes, 1, sizeof bytes, file.get());
    // A short read needs no check of its own: got is passed as the size, and the parser refuses
    // it.
    std::optional<RasterHeaderFields> parsed = parseRasterHeader(bytes, got);
    if (!parsed) {
        // The parser gives one answer for both failures, so got tells them apart.
        error = got < RasterHeaderBytes ? "not a raster file (shorter than a raster header)"
                                        : "not a raster file (no raster magic)";
        return false;
    }
    // Reached only on success; after a failure the caller's header is unchanged.
    header = *parsed;
    return true;
}

const char *rasterTypeName(uint32_t type) {
    switch (type) {
    case 0: return "old";
    case 1: return "standard";
    case 2: return "run-length";
    case 3: return "RGB order";
    case 4: return "TIFF";
    case 5: return "IFF";
    // Matches the type as masked by parseRasterHeader, so a stored 0xFFFFFFFF is named this too.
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
