// The depth a save chooses when none is asked for, from the kind, the
// palette and the colors in use.
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/save_depth.h"

namespace {

using sunras::ColorCensus;
using sunras::PictureKind;
using sunras::Rgb;

// A census of deep rows holding these colors.
ColorCensus censusOf(const std::vector<Rgb> &colors, bool transparent = false) {
    ColorCensus census;
    // One bit for each color key, 64 to a word. The words must exist before the loop indexes them.
    census.colorBits.assign(sunras::ColorKeyCount / 64, 0);
    for (const Rgb &c : colors) {
        uint32_t key = sunras::colorKeyOf(c.red, c.green, c.blue);
        // The count rises only while the key's bit is still clear, so a color listed twice counts
        // once and colorCount stays equal to the number of set bits. The test must come before the
        // bit is set.
        if ((census.colorBits[key / 64] >> (key % 64) & 1) == 0) ++census.colorCount;
        census.colorBits[key / 64] |= uint64_t{1} << (key % 64);
    }
    // Rgb carries no alpha, so the caller states transparency separately from the colors.
    census.transparent = transparent;
    return census;
}

std::vector<Rgb> manyColors(uint32_t count) {
    std::vector<Rgb> colors;
    // The low byte of i goes to red and the next to green, so colors stay distinct up to 65536 of
    // them: i = 255 gives {255, 0, 7} and i = 256 gives {0, 1, 7}. Blue 7 keeps pure black and
    // white out.
    for (uint32_t i = 0; i < count; ++i)
        colors.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7});
    return colors;
}

const Rgb black{0, 0, 0}, white{255, 255, 255}, red{200, 0, 0}, blue{0, 0, 200};

TEST(SaveDepth, WithoutCensus) {
    struct Case {
        PictureKind kind;
        std::vector<Rgb> palette;
        int32_t depth;
    };
    const Case cases[] = {
        {PictureKind::Bilevel, {}, 1},
        {PictureKind::Gray, {}, 8},
        {PictureKind::Palette, {black, white}, 1},
        {PictureKind::Palette, {white, black}, 1},
        {PictureKind::Palette, {red, blue}, 8},     // a 1-bit map is misread by common readers
        {PictureKind::Palette, manyColors(16), 8},  // depth 4 only when asked
        {PictureKind::Palette, manyColors(256), 8},
    };
    // These kinds report that they need no census, which is why a null one may be passed.
    for (const Case &c : cases) {
        EXPECT_FALSE(sunras::depthNeedsCensus(c.kind));
        EXPECT_EQ(sunras::smallestExactDepth(c.kind, c.palette, nullptr), c.depth)
            << static_cast<int>(c.kind) << " with " << c.palette.size() << " entries";
    }
}

TEST(SaveDepth, FromTheColorsInUse) {
    struct Case {
        PictureKind kind;
        std::vector<Rgb> colors;
        bool transparent;
        int32_t depth;
        bool settled;  // whether more rows could not change it
    };
    // The limits lie at 256 and 257 colors. Settled means no later row can raise the depth: 257
    // RGB colors already need 24 bits, but 300 opaque RGBA colors could still meet a transparent
    // pixel and go to 32.
    const Case cases[] = {
        {PictureKind::Rgb, {black, white}, false, 1, false},
        {PictureKind::Rgb, {white}, false, 1, false},
        {PictureKind::Rgb, {black, red}, false, 8, false},
        {PictureKind::Rgb, manyColors(16), false, 8, false},
        {PictureKind::Rgb, manyColors(256), false, 8, false},
        {PictureKind::Rgb, manyColors(257), false, 24, true},
        {PictureKind::Rgba, manyColors(16), false, 8, false},
        {PictureKind::Rgba, manyColors(300), false, 24, false},
        {PictureKind::Rgba, manyColors(16), true, 32, false},
        {PictureKind::Rgba, manyColors(300), true, 32, true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(sunras::depthNeedsCensus(c.kind));
        // The palette argument stays empty below, so the depth must come from the census alone.
        const ColorCensus census = censusOf(c.colors, c.transparent);
        EXPECT_EQ(sunras::smallestExactDepth(c.kind, {}, &census), c.depth)
            << c.colors.size() << " colors, transparent " << c.transparent;
        EXPECT_EQ(sunras::censusSettlesDepth(c.kind, census), c.settled) << c.colors.size();
    }
}

}  // namespace
