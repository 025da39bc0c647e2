// Small raster files for seeds: every type, map type and depth the loader
// knows, plain and run-length, with fill bytes and without.
#ifndef SUNRAS_FUZZ_SEED_FILES_H
#define SUNRAS_FUZZ_SEED_FILES_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/kernel.h"
#include "raster/filter.h"
#include "raster/run_length.h"
#include "support/raster_bytes.h"
#include "support/test_kernel.h"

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

// Files the saver writes: a picture of each depth, plain and run-length,
// saved through the test kernel with conversion services that hand out the
// source's own rows.
namespace saved {

struct Picture {
    BitmapDescriptor bitmap{};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> rowBuffer;
    PaletteBlock palette{};
};

inline int32_t prepare(BitmapDescriptor *source, BitmapDescriptor **convertedSlot, int32_t,
                       uint32_t *, uint8_t **rowBufferSlot, int32_t, uint32_t, uint32_t,
                       PaletteBlock **paletteBlockSlot) {
    auto *picture = static_cast<Picture *>(source->hostData);
    *convertedSlot = source;
    *rowBufferSlot = picture->rowBuffer.data();
    *paletteBlockSlot = &picture->palette;
    return StatusSuccess;
}

inline int32_t fetch(BitmapDescriptor *source, BitmapDescriptor *, uint8_t *rowBuffer,
                     int32_t rowIndex, int32_t, uint32_t, uint32_t, uint32_t, PaletteBlock *) {
    auto *picture = static_cast<Picture *>(source->hostData);
    size_t line = picture->rowBuffer.size();
    std::copy_n(picture->pixels.begin() + static_cast<std::ptrdiff_t>(line * static_cast<size_t>(rowIndex)), line, rowBuffer);
    return StatusSuccess;
}

inline int32_t release(BitmapDescriptor *, BitmapDescriptor **, uint32_t *, uint8_t **, PaletteBlock **) {
    return StatusSuccess;
}

}  // namespace saved

inline std::vector<SeedFile> savedFiles() {
    std::vector<SeedFile> files;
    for (int32_t depth : {1, 4, 8, 24, 32}) {
        for (int32_t formatCode : {int32_t{RasterFormatId}, int32_t{RasterRleFormatId}}) {
            for (int32_t width : {1, 7, 40}) {
                saved::Picture picture;
                int32_t height = 3 + width % 5;
                uint32_t line = (rowBytesOf(static_cast<uint32_t>(depth), static_cast<uint32_t>(width)) + 1) / 2 * 2;
                picture.rowBuffer.assign(line, 0);
                picture.pixels.resize(size_t{line} * static_cast<size_t>(height));
                for (size_t i = 0; i < picture.pixels.size(); ++i) {
                    picture.pixels[i] = static_cast<uint8_t>(i / 5 % 3 == 0 ? 0x80 : i * 13);
                }
                for (int i = 0; i < 256; ++i) {
                    picture.palette.entries[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                                  static_cast<uint8_t>(i * 7), 0};
                }
                BitmapDescriptor &bitmap = picture.bitmap;
                bitmap.width = width;
                bitmap.height = height;
                bitmap.bitsPerPixel = depth;
                bitmap.paletteEntryCount = depth <= 8 ? 1 << depth : 0;
                bitmap.rowOrder = RowOrderTopDown;
                bitmap.hostData = &picture;
                SaveRequest request{};
                request.fileName = "seed.ras";
                request.bitmap = &bitmap;
                request.bitsPerPixel = depth;
                request.formatCode = formatCode;
                request.prepareConversion = saved::prepare;
                request.releaseConversion = saved::release;
                request.fetchConvertedRow = saved::fetch;
                testkernel::reset();
                if (fltSave(&request) != StatusSuccess) continue;
                files.push_back({"saved-d" + std::to_string(depth) + "-" + std::to_string(formatCode) +
                                     "-w" + std::to_string(width),
                                 testkernel::fileBytes("seed.ras")});
            }
        }
    }
    testkernel::reset();
    return files;
}

}  // namespace fuzzseeds

#endif
