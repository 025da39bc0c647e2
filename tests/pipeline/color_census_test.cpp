// The census of deep rows against a plain set of the colors each row
// holds: every layout, widths around the census's groups of four pixels
// and its whole-word loads, runs of one color broken at every place, and
// rows that repeat colors already counted.
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/color_census.h"

namespace {

using sunras::ColorCensus;
using sunras::PixelLayout;

struct Layout {
    const char *name;
    PixelLayout layout;
};

const Layout Layouts[] = {
    {"24 bgr", {24, false, false, nullptr, 0}},
    {"24 rgb", {24, true, false, nullptr, 0}},
    {"32 pad first bgr", {32, false, false, nullptr, 0}},
    {"32 pad first rgb", {32, true, false, nullptr, 0}},
    {"32 pad last bgr", {32, false, true, nullptr, 0}},
    {"32 pad last rgb", {32, true, true, nullptr, 0}},
};

// A row of pixels in the layout: the colors as keys, the pad byte varying.
std::vector<uint8_t> rowOf(const PixelLayout &layout, const std::vector<uint32_t> &keys) {
    const size_t step = layout.depth == 24 ? 3 : 4;
    std::vector<uint8_t> row(keys.size() * step);
    for (size_t x = 0; x < keys.size(); ++x) {
        const uint8_t red = keys[x] >> 16 & 0xFF, green = keys[x] >> 8 & 0xFF,
                      blue = keys[x] & 0xFF;
        uint8_t *p = row.data() + x * step;
        const size_t first = layout.depth == 32 && !layout.padLast ? 1 : 0;
        if (layout.depth == 32) p[layout.padLast ? 3 : 0] = static_cast<uint8_t>(x * 7);
        p[first] = layout.rgbOrder ? red : blue;
        p[first + 1] = green;
        p[first + 2] = layout.rgbOrder ? blue : red;
    }
    return row;
}

TEST(ColorCensus, DeepRowsCountEveryColorOnce) {
    std::mt19937 random(7);
    // (width, colors to draw from, chance in 8 that a pixel repeats the one before)
    struct Case {
        uint32_t width;
        uint32_t colors;
        uint32_t repeat;
    };
    std::vector<Case> cases;
    for (uint32_t width = 1; width <= 17; ++width)
        for (uint32_t repeat : {0u, 4u, 7u}) cases.push_back({width, 5, repeat});
    for (uint32_t repeat : {0u, 6u, 8u}) cases.push_back({1000, 300, repeat});
    for (const Layout &l : Layouts) {
        for (const Case &c : cases) {
            // Black and white, the ends of the key range, among them.
            std::vector<uint32_t> palette{0, 0xFFFFFF};
            while (palette.size() < c.colors) palette.push_back(random() & 0xFFFFFF);
            ColorCensus census;
            std::set<uint32_t> expected;
            for (int y = 0; y < 3; ++y) {  // later rows repeat colors counted before
                std::vector<uint32_t> keys(c.width);
                for (uint32_t x = 0; x < c.width; ++x)
                    keys[x] = x > 0 && random() % 8 < c.repeat ? keys[x - 1]
                                                               : palette[random() % c.colors];
                expected.insert(keys.begin(), keys.end());
                // The row in an allocation of its own size: a load past it is a fault
                // under the sanitizers.
                const std::vector<uint8_t> row = rowOf(l.layout, keys);
                sunras::addRowToCensus(census, l.layout, row.data(), c.width);
            }
            const std::vector<uint32_t> got = sunras::censusColors(census);
            EXPECT_EQ(census.colorCount, expected.size()) << l.name << ", width " << c.width;
            EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()), expected)
                << l.name << ", width " << c.width << ", repeat " << c.repeat;
            EXPECT_EQ(got.size(), expected.size()) << l.name;
        }
    }
}

// Every place a run of one color can be broken inside and around a group
// of four: the pixel that differs is counted wherever it stands.
TEST(ColorCensus, OneOtherPixelAnywhereInARun) {
    for (const Layout &l : Layouts) {
        for (uint32_t width : {4u, 5u, 8u, 9u, 12u, 13u}) {
            for (uint32_t at = 0; at < width; ++at) {
                std::vector<uint32_t> keys(width, 0x102030);
                keys[at] = 0x102031;
                ColorCensus census;
                const std::vector<uint8_t> row = rowOf(l.layout, keys);
                sunras::addRowToCensus(census, l.layout, row.data(), width);
                EXPECT_EQ(census.colorCount, 2u) << l.name << ", width " << width << ", at " << at;
                EXPECT_EQ(sunras::censusColors(census), (std::vector<uint32_t>{0x102030, 0x102031}))
                    << l.name << ", width " << width << ", at " << at;
            }
        }
    }
}

}  // namespace
