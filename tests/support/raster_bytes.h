// Building raster files byte by byte for tests.
#ifndef SUNRAS_TESTS_RASTER_BYTES_H
#define SUNRAS_TESTS_RASTER_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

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
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The 32 header bytes with these words, big-endian.
inline std::vector<uint8_t> header(const HeaderFields &f) {
    std::vector<uint8_t> out;
    for (uint32_t word : {f.magic, f.width, f.height, f.depth, f.length, f.type, f.mapType,
                          f.mapLength}) {
        putWord(out, word);
    }
    return out;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace testbytes

#endif
