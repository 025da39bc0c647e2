// The row rule that the filter, the hosts and the tests share: bytes of a
// row by depth and width, with and without the fill byte, and the depths
// that have rows in a file and in a host bitmap.
#include <cstdint>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "raster/row_bytes.h"

namespace {

TEST(RowBytes, ByDepthAndWidth) {
    struct Case {
        int32_t depth;
        uint64_t width;
        std::optional<uint64_t> bytes;   // in a file; nothing where files have no rows
        std::optional<uint64_t> padded;  // with the fill byte
        uint64_t packed;                 // in a host bitmap of that depth
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0},
        {1, 1, 1, 2, 1},
        {1, 8, 1, 2, 1},
        {1, 9, 2, 2, 2},
        {1, 20, 3, 4, 3},
        {4, 1, 1, 2, 1},
        {4, 5, 3, 4, 3},
        {4, 6, 3, 4, 3},
        {8, 3, 3, 4, 3},
        {8, 4, 4, 4, 4},
        {16, 3, std::nullopt, std::nullopt, 6},
        {24, 5, 15, 16, 15},
        {32, 3, 12, 12, 12},
        {32, 65535, 262140, 262140, 262140},
        {32, UINT32_MAX, uint64_t{UINT32_MAX} * 4, uint64_t{UINT32_MAX} * 4,
         uint64_t{UINT32_MAX} * 4},
        {24, UINT32_MAX, uint64_t{UINT32_MAX} * 3, uint64_t{UINT32_MAX} * 3 + 1,
         uint64_t{UINT32_MAX} * 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", width " << c.width);
        EXPECT_EQ(raster::rowBytes(c.depth, c.width), c.bytes);
        EXPECT_EQ(raster::paddedRowBytes(c.depth, c.width), c.padded);
        EXPECT_EQ(raster::packedRowBytes(static_cast<uint32_t>(c.depth), c.width), c.packed);
    }
}

TEST(RowBytes, DepthsWithRows) {
    const std::set<int32_t> fileDepths = {1, 4, 8, 24, 32};
    for (int32_t depth = -40; depth <= 40; ++depth) {
        SCOPED_TRACE(depth);
        const bool file = fileDepths.count(depth) != 0;
        EXPECT_EQ(raster::isFileDepth(depth), file);
        EXPECT_EQ(raster::isBitmapDepth(depth), file || depth == 16);
        EXPECT_EQ(raster::rowBytes(depth, 10).has_value(), file);
    }
    for (int32_t depth : {INT32_MIN, 64, 65535, INT32_MAX}) {
        EXPECT_FALSE(raster::isBitmapDepth(depth));
        EXPECT_FALSE(raster::rowBytes(depth, 10));
    }
}

}  // namespace
