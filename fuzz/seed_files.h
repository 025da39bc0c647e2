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
#include "raster/row_bytes.h"
#include "raster/run_length.h"
#include "support/pass_through_conversion.h"
#include "support/raster_bytes.h"
#include "support/test_kernel.h"

namespace fuzzseeds {

// Builds raster files in memory, each as a name with the file's bytes, in two ways. rasterFiles
// has rasterFile put header, map and pixels together by hand, so header values can be combined
// freely. savedFiles fills a bitmap for each combination, runs fltSave on it and takes the written
// file back out of the test kernel. That kernel is shared state, reset before each save and once
// more at the end, so callers must not count on its contents surviving the call.
struct SeedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Row bytes at any depth the seeds use, 16 among them.
inline uint32_t rowBytesOf(uint32_t depth, uint32_t width) {
    return static_cast<uint32_t>(raster::packedRowBytes(depth, width));
}

inline SeedFile rasterFile(uint32_t depth, uint32_t type, uint32_t mapType, uint32_t mapLength,
                           uint32_t width, uint32_t height, bool fillBytes = true) {
    uint32_t line = rowBytesOf(depth, width);
    if (fillBytes) line = static_cast<uint32_t>(raster::evenLength(line));
    std::vector<uint8_t> image(size_t{line} * height);
    // The ramp climbs by 1 or 2 a step (0, 1, 2, 4, 5, 7), so neighbouring bytes differ and type 2
    // files made here hold no runs.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 / 5);
    std::vector<uint8_t> map(mapLength);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(255 - i);
    std::vector<uint8_t> pixels = type == 2 ? testbytes::encoded(image) : image;
    // length is the size before encoding, for type 2 as well: 300 x 2 at depth 8 gives 600,
    // however many bytes pixels has.
    std::vector<uint8_t> bytes = testbytes::rasterFile({.width = width,
                                                        .height = height,
                                                        .depth = depth,
                                                        .length = line * height,
                                                        .type = type,
                                                        .mapType = mapType,
                                                        .mapLength = mapLength},
                                                       map, pixels);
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
        // % binds tighter than <<, so depths 1, 4 and 8 get 3 << depth map bytes, three for each
        // color: 6, 48 and 768.
        files.push_back(rasterFile(depth, 1, 1, depth <= 8 ? 3u << depth % 9 : 6, 3, 2));
        files.push_back(rasterFile(depth, 2, 2, 12, 9, 2));
        files.push_back(rasterFile(depth, 1, 7, 5, 4, 1));
        // At width 3 the fill byte matters only for depths 1, 8 and 24, whose rows take 1, 3 and 9
        // bytes; the other depths have even rows, so there only the name differs.
        files.push_back(rasterFile(depth, 1, 0, 0, 3, 4, false));
    }
    // Map lengths around the 768 bytes of 256 colors: exact, longer, and one short.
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
inline std::vector<SeedFile> savedFiles() {
    std::vector<SeedFile> files;
    for (int32_t depth : {1, 4, 8, 24, 32}) {
        for (int32_t formatCode : {int32_t{RasterFormatId}, int32_t{RasterRleFormatId}}) {
            for (int32_t width : {1, 7, 40}) {
                int32_t height = 3 + width % 5;
                uint32_t line = static_cast<uint32_t>(
                    *raster::paddedRowBytes(depth, static_cast<uint64_t>(width)));
                std::vector<uint8_t> pixels(size_t{line} * static_cast<size_t>(height));
                for (size_t i = 0; i < pixels.size(); ++i) {
                    // Runs of five 0x80 bytes alternate with ten changing ones (indices 0 to 4, 15
                    // to 19 and so on), giving the run-length saver both cases.
                    pixels[i] = static_cast<uint8_t>(i / 5 % 3 == 0 ? 0x80 : i * 13);
                }
                BitmapDescriptor bitmap{};
                for (int i = 0; i < 256; ++i) {
                    bitmap.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                         static_cast<uint8_t>(i * 7), 0};
                }
                bitmap.width = width;
                bitmap.height = height;
                bitmap.bitsPerPixel = depth;
                bitmap.paletteEntryCount = depth <= 8 ? 1 << depth : 0;
                bitmap.rowOrder = RowOrderTopDown;
                bitmap.pixels = pixels.data();
                bitmap.rowStride = static_cast<int32_t>(line);
                SaveRequest request{};
                request.fileName = "seed.ras";
                request.bitsPerPixel = depth;
                request.formatCode = formatCode;
                passthrough::PassThrough conversion;
                passthrough::attach(request, bitmap, conversion);
                // Every pass saves under the same file name, so the kernel starts afresh each
                // time.
                testkernel::reset();
                // A combination the saver refuses is left out, so the result may hold fewer than
                // 30 files.
                if (fltSave(&request) != StatusSuccess) continue;
                files.push_back({"saved-d" + std::to_string(depth) + "-" +
                                     std::to_string(formatCode) + "-w" + std::to_string(width),
                                 testkernel::fileBytes("seed.ras")});
            }
        }
    }
    testkernel::reset();
    return files;
}

}  // namespace fuzzseeds

#endif
