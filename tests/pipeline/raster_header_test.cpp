// The raster header as the host reads it, and the facts info derives from it.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/raster_header.h"

namespace {

using sunras::RasterHeaderFields;

// Shifts of 24, 16, 8 and 0 put the most significant byte first, so 0x59A66A95 becomes 59 A6 6A
// 95, and eight words make a 32-byte header.
std::vector<uint8_t> headerBytes(std::vector<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

TEST(RasterHeader, WordsAreBigEndianAndOnlyLowHalvesCount) {
    // The upper halves of several words hold junk that must be dropped: 0x00010025 reads as 0x25,
    // which is 37, and 0xFFFF0001 as 1.
    auto bytes = headerBytes({0x59A66A95, 0x00010025, 0x0002000B, 0x00000008, 0x12345678,
                              0x00030002, 0xFFFF0001, 0x00070300});
    auto header = sunras::parseRasterHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 37u);
    EXPECT_EQ(header->height, 11u);
    EXPECT_EQ(header->depth, 8u);
    EXPECT_EQ(header->length, 0x12345678u) << "the length word keeps all 32 bits";
    EXPECT_EQ(header->type, 2u);
    EXPECT_EQ(header->mapType, 1u);
    EXPECT_EQ(header->mapLength, 0x300u);
}

TEST(RasterHeader, ShortOrWithoutMagicIsNoHeader) {
    auto bytes = headerBytes({0x59A66A95, 1, 1, 8, 0, 1, 0, 0});
    // The magic is still right here, so one byte less than the eight words is the only reason to
    // refuse.
    EXPECT_FALSE(sunras::parseRasterHeader(bytes.data(), 31));
    // Now the size is full and only the last byte of the magic differs, 0x96 for 0x95.
    bytes[3] = 0x96;
    EXPECT_FALSE(sunras::parseRasterHeader(bytes.data(), bytes.size()));
}

TEST(RasterHeader, NamesOfTypesAndMapTypes) {
    // 0xFFFF is a named type outside the run 0 to 5, while 6, just past that run, must give
    // "unknown".
    const struct {
        uint32_t type;
        const char *name;
    } types[] = {{0, "old"},  {1, "standard"}, {2, "run-length"},        {3, "RGB order"},
                 {4, "TIFF"}, {5, "IFF"},      {0xFFFF, "experimental"}, {6, "unknown"}};
    for (const auto &t : types) EXPECT_STREQ(sunras::rasterTypeName(t.type), t.name) << t.type;
    const struct {
        uint32_t mapType;
        const char *name;
    } maps[] = {{0, "none"}, {1, "RGB planes"}, {2, "raw"}, {3, "unknown"}};
    for (const auto &m : maps) EXPECT_STREQ(sunras::mapTypeName(m.mapType), m.name) << m.mapType;
}

}  // namespace
