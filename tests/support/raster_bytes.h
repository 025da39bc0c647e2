// Building raster files byte by byte for tests, benchmarks and fuzz seeds:
// header words, whole files, run-length streams and pixel bytes.
#ifndef SUNRAS_TESTS_RASTER_BYTES_H
#define SUNRAS_TESTS_RASTER_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "raster/run_length.h"

namespace testbytes {

struct HeaderFields {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 8;
    uint32_t length = 0;
    uint32_t type = 1;
    uint32_t mapType = 0;
    uint32_t mapLength = 0;
    uint32_t magic = 0x59A66A95;
};

inline void putWord(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The 32 header bytes with these words, big-endian.
inline std::vector<uint8_t> header(const HeaderFields &f) {
    std::vector<uint8_t> out;
    for (uint32_t word :
         {f.magic, f.width, f.height, f.depth, f.length, f.type, f.mapType, f.mapLength}) {
        putWord(out, word);
    }
    return out;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A raster file: the header with these words, the map bytes and the pixel
// data, as given (the header's map length is the field's, whatever the map's
// size).
inline std::vector<uint8_t> rasterFile(const HeaderFields &fields, const std::vector<uint8_t> &map,
                                       const std::vector<uint8_t> &pixels) {
    return concat({header(fields), map, pixels});
}

// image as one run-length stream.
inline std::vector<uint8_t> encoded(const std::vector<uint8_t> &image) {
    std::vector<uint8_t> out(2 * image.size());
    out.resize(
        raster::encodeRunLength(image.data(), static_cast<uint32_t>(image.size()), out.data()));
    return out;
}

// Bytes that differ from row to row and from byte to byte, none of them
// 0 or 0xCD (the test kernel's fresh blocks); another seed gives others.
inline std::vector<uint8_t> pattern(size_t count, uint32_t seed = 1) {
    std::vector<uint8_t> out(count);
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint8_t &byte : out) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(1 + (state >> 16) % 200);
    }
    return out;
}

}  // namespace testbytes

#endif
