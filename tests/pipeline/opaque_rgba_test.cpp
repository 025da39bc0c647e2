// Every version of the turn from three-byte pixels to opaque RGBA, in
// order and swapped, against a pixel-by-pixel copy: every count around the
// 4-pixel steps, nothing written past the row; and a 24-bit row through
// its converter to RGBA.
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/bitmap.h"
#include "pipeline/opaque_rgba.h"
#include "pipeline/picture_rows.h"

namespace {

std::vector<uint8_t> opaque(const std::vector<uint8_t> &in, uint32_t count, bool swap) {
    std::vector<uint8_t> out;
    for (uint32_t x = 0; x < count; ++x) {
        const uint8_t *p = &in[3 * size_t{x}];
        out.insert(out.end(), {swap ? p[2] : p[0], p[1], swap ? p[0] : p[2], 255});
    }
    return out;
}

TEST(OpaqueRgba, EveryVersionEveryCount) {
    for (const sunras::OpaqueRgbaVersion &version : sunras::opaqueRgbaVersions()) {
        for (bool swap : {false, true}) {
            for (uint32_t count = 0; count < 40; ++count) {
                // The pixels in a block of their own size, so that a read past
                // them is a read outside it (seen by the sanitizers).
                std::vector<uint8_t> in(3 * size_t{count});
                std::iota(in.begin(), in.end(), uint8_t{1});
                std::vector<uint8_t> out(4 * size_t{count} + 1, 0xA5);
                version.widen(in.data(), out.data(), count, swap);
                EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), opaque(in, count, swap))
                    << version.name << ", " << count << " pixels, swap " << swap;
                EXPECT_EQ(out.back(), 0xA5) << version.name << ": a byte written past the row";
            }
        }
    }
    EXPECT_STREQ(sunras::opaqueRgbaVersions().front().name, "plain");
}

TEST(OpaqueRgba, TwentyFourBitRowsAsRgba) {
    for (int32_t order : {ColorOrderBgr, ColorOrderRgb}) {
        sunras::HostBitmap bitmap;
        std::string error;
        ASSERT_TRUE(sunras::createBitmap(bitmap, 7, 1, 24, error)) << error;
        bitmap.descriptor.colorOrder = order;
        std::vector<uint8_t> row(21);
        std::iota(row.begin(), row.end(), uint8_t{10});
        sunras::RowConverter converter;
        ASSERT_TRUE(
            sunras::chooseRowConverter(bitmap.descriptor, sunras::PictureKind::Rgba, converter));
        std::vector<uint8_t> out(28);
        converter.convert(row.data(), out.data());
        EXPECT_EQ(out, opaque(row, 7, order == ColorOrderBgr));
    }
}

}  // namespace
