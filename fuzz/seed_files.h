// Small raster files for seeds: every type, map type and depth the loader
// knows, plain and run-length, with fill bytes and without.
#ifndef SUNRAS_FUZZ_SEED_FILES_H
#define SUNRAS_FUZZ_SEED_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "raster/run_length.h"
#include "support/raster_bytes.h"

namespace fuzzseeds {

struct SeedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline uint32_t rowBytesOf(uint32_t depth, uint32_t width) {
    switch (depth) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 24: return 3 * width;
    case 32: return 4 * width;
    default: return width;
    }
}

inline SeedFile rasterFile(uint32_t depth, uint32_t type, uint32_t mapType, uint32_t mapLength,
                           uint32_t width, uint32_t height, bool fillBytes = true) {
    uint32_t line = rowBytesOf(depth, width);
    if (fillBytes) line = (line + 1) / 2 * 2;
    std::vector<uint8_t> image(size_t{line} * height);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 / 5);
    std::vector<uint8_t> map(mapLength);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(255 - i);
    std::vector<uint8_t> pixels = image;
    if (type == 2) {
        pixels.assign(image.size() * 2 + 1, 0);
        pixels.resize(raster::encodeRunLength(image.data(), static_cast<uint32_t>(image.size()),
                                              pixels.data()));
    }
    std::vector<uint8_t> bytes = testbytes::concat(
        {testbytes::header({.width = width, .height = height, .depth = depth,
                            .length = line * height, .type = type, .mapType = mapType,
                            .mapLength = mapLength}),
         map, pixels});
    std::string name = "d" + std::to_string(depth) + "-t" + std::to_string(type) + "-m" +
                       std::to_string(mapType) + "-" + std::to_string(mapLength) + "-" +
                       std::to_string(width) + "x" + std::to_string(height) +
                       (fillBytes ? "" : "-nofill");
    return {name, bytes};
}

inline std::vector<SeedFile> rasterFiles() {
    std::vector<SeedFile> files;
    for (uint32_t depth : {1u, 4u, 8u, 24u, 32u, 16u}) {
        for (uint32_t type : {1u, 2u, 3u, 4u, 5u, 7u}) {
            files.push_back(rasterFile(depth, type, 0, 0, 5, 3));
        }
        files.push_back(rasterFile(depth, 1, 1, depth <= 8 ? 3u << depth % 9 : 6, 3, 2));
        files.push_back(rasterFile(depth, 2, 2, 12, 9, 2));
        files.push_back(rasterFile(depth, 1, 7, 5, 4, 1));
        files.push_back(rasterFile(depth, 1, 0, 0, 3, 4, false));
    }
    files.push_back(rasterFile(8, 1, 1, 768, 4, 2));
    files.push_back(rasterFile(8, 2, 1, 900, 4, 2));
    files.push_back(rasterFile(8, 1, 1, 767, 2, 2));
    files.push_back(rasterFile(8, 2, 0, 0, 300, 2));
    files.push_back(rasterFile(1, 1, 1, 2, 20, 4));
    return files;
}

}  // namespace fuzzseeds

#endif
