// Streamed rows against the whole picture: the kind that a host settles
// from the palette or a census of the rows, and every row its converter
// turns, are what pictureFromBitmap makes of the same loaded bitmap.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/bitmap.h"
#include "pipeline/pad_lane.h"
#include "support/picture_bitmap.h"
#include "pipeline/picture_rows.h"

namespace {

using sunras::PictureKind;

struct Palette {
    std::vector<std::array<uint8_t, 3>> entries;  // red, green, blue
};

const Palette noPalette{};
const Palette whiteBlack{{{255, 255, 255}, {0, 0, 0}}};
const Palette blackWhite{{{0, 0, 0}, {255, 255, 255}}};
const Palette whiteRed{{{255, 255, 255}, {255, 0, 0}}};
const Palette whiteGray{{{255, 255, 255}, {128, 128, 128}}};

Palette ramp(uint32_t count, bool colored) {
    Palette p;
    for (uint32_t i = 0; i < count; ++i) {
        auto v = static_cast<uint8_t>(i * 255 / (count - 1));
        // Colored maps keep index 0 gray, so that a picture of index 0 alone
        // is gray although the map has colors.
        p.entries.push_back({v, v, colored && i > 0 ? static_cast<uint8_t>(255 - v) : v});
    }
    return p;
}

// How the pixels are picked: every index (or byte) at random, only index 0,
// or index 0 everywhere but in the last row.
enum class Pixels { Random, IndexZero, ZeroButLastRow };

struct RowsCase {
    const char *name;
    int32_t depth;
    Palette palette;
    Pixels pixels;
    bool rgbOrder;
    bool padLast;  // 32 bits: the pad lane the bitmap is read with
    int pad;       // 32 bits: -1 varying pad, else its value
    uint32_t width;
};

const RowsCase rowsCases[] = {
    {"bits_default", 1, whiteBlack, Pixels::Random, false, false, 0, 13},
    {"bits_inverted", 1, blackWhite, Pixels::Random, false, false, 0, 16},
    {"bits_white_red", 1, whiteRed, Pixels::Random, false, false, 0, 9},
    {"bits_white_red_only_white", 1, whiteRed, Pixels::IndexZero, false, false, 0, 9},
    {"bits_white_gray", 1, whiteGray, Pixels::Random, false, false, 0, 7},
    {"bits_white_gray_only_white", 1, whiteGray, Pixels::IndexZero, false, false, 0, 7},
    {"nibbles_gray_levels", 4, noPalette, Pixels::Random, false, false, 0, 11},
    {"nibbles_colored", 4, ramp(16, true), Pixels::Random, false, false, 0, 12},
    {"nibbles_colored_gray_used", 4, ramp(16, true), Pixels::IndexZero, false, false, 0, 5},
    {"bytes_gray_levels", 8, noPalette, Pixels::Random, false, false, 0, 10},
    {"bytes_gray_ramp", 8, ramp(256, false), Pixels::Random, false, false, 0, 10},
    {"bytes_short_gray_map", 8, ramp(16, false), Pixels::Random, false, false, 0, 10},
    {"bytes_colored", 8, ramp(256, true), Pixels::Random, false, false, 0, 10},
    {"bytes_colored_gray_used", 8, ramp(256, true), Pixels::IndexZero, false, false, 0, 10},
    {"bytes_colored_last_row", 8, ramp(256, true), Pixels::ZeroButLastRow, false, false, 0, 10},
    {"deep24_bgr", 24, noPalette, Pixels::Random, false, false, 0, 17},
    {"deep24_rgb", 24, noPalette, Pixels::Random, true, false, 0, 17},
    {"deep32_pad_first", 32, noPalette, Pixels::Random, false, false, 0, 9},
    {"deep32_pad_last", 32, noPalette, Pixels::Random, false, true, 255, 9},
    {"deep32_rgb_pad_first", 32, noPalette, Pixels::Random, true, false, 7, 9},
    {"deep32_alpha_first", 32, noPalette, Pixels::Random, false, false, -1, 9},
    {"deep32_alpha_last", 32, noPalette, Pixels::Random, true, true, -1, 9},
    // Wide enough for whole steps of four pixels and a rest, at every width
    // modulo four.
    {"deep32_wide_37", 32, noPalette, Pixels::Random, false, false, 0, 37},
    {"deep32_wide_38_rgb_last", 32, noPalette, Pixels::Random, true, true, 5, 38},
    {"deep32_wide_39_alpha", 32, noPalette, Pixels::Random, false, false, -1, 39},
    {"deep32_wide_40_alpha_last", 32, noPalette, Pixels::Random, false, true, -1, 40},
    {"deep32_five", 32, noPalette, Pixels::Random, false, false, 0, 5},
    {"deep32_six", 32, noPalette, Pixels::Random, false, false, 0, 6},
    {"deep24_wide_41", 24, noPalette, Pixels::Random, false, false, 0, 41},
    {"bytes_colored_wide_33", 8, ramp(256, true), Pixels::Random, false, false, 0, 33},
};

void PrintTo(const RowsCase &c, std::ostream *os) { *os << c.name; }

// A loaded bitmap as the filter leaves it: rows, palette, color order.
void makeBitmap(const RowsCase &c, sunras::HostBitmap &bitmap) {
    const int32_t height = 6;
    std::string error;
    ASSERT_TRUE(
        sunras::createBitmap(bitmap, static_cast<int32_t>(c.width), height, c.depth, error));
    BitmapDescriptor &d = bitmap.descriptor;
    for (size_t i = 0; i < c.palette.entries.size(); ++i) {
        const auto &e = c.palette.entries[i];
        d.palette[i] = PaletteEntry{e[2], e[1], e[0], 0};
    }
    d.paletteEntryCount = static_cast<int32_t>(c.palette.entries.size());
    d.colorOrder = c.rgbOrder ? ColorOrderRgb : ColorOrderBgr;
    if (c.padLast) d.hostFlags |= sunras::HostFlagPadLast;
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    const uint64_t rowBytes = *sunras::bitmapRowBytes(c.depth, c.width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = bitmap.row(y);
        const bool zero =
            c.pixels == Pixels::IndexZero || (c.pixels == Pixels::ZeroButLastRow && y < height - 1);
        for (uint64_t i = 0; i < rowBytes; ++i) row[i] = zero ? 0 : next();
        if (c.depth == 32 && c.pad >= 0)
            for (uint32_t x = 0; x < c.width; ++x)
                row[4 * x + (c.padLast ? 3 : 0)] = static_cast<uint8_t>(c.pad);
    }
}

class RowsMatchPicture : public testing::TestWithParam<RowsCase> {};

TEST_P(RowsMatchPicture, KindAndEveryRow) {
    const RowsCase &c = GetParam();
    sunras::HostBitmap bitmap;
    makeBitmap(c, bitmap);
    const BitmapDescriptor &d = bitmap.descriptor;
    sunras::Picture picture;
    std::string error;
    ASSERT_TRUE(testbitmaps::pictureFromBitmap(d, picture, error)) << error;

    // The kind, from the palette or from a census of every row.
    sunras::KindQuestion question = sunras::askKind(d, true, true);
    PictureKind kind;
    if (question.kind) {
        kind = *question.kind;
    } else {
        ASSERT_TRUE(question.needsSurvey);
        sunras::IndexColors colors = sunras::indexColorsOf(sunras::layoutOf(d));
        sunras::IndexClassSurvey census{&colors};
        sunras::PadStatistics pads;
        for (int32_t y = 0; y < d.height; ++y) {
            if (c.depth == 32)
                pads.feed(bitmap.row(y), c.width);
            else
                census.feed(bitmap.row(y), c.width);
        }
        kind = c.depth == 32 ? sunras::kindFromPads(
                                   pads, c.padLast ? sunras::PadLane::Last : sunras::PadLane::First,
                                   true, false)
                             : sunras::kindFromSurvey(census);
    }
    EXPECT_EQ(static_cast<int>(kind), static_cast<int>(picture.kind));

    sunras::RowConverter converter;
    ASSERT_TRUE(sunras::chooseRowConverter(d, picture.kind, converter));
    const size_t sampleBytes = static_cast<size_t>(converter.sampleBytes());
    ASSERT_EQ(sampleBytes, size_t{picture.width} * sunras::samplesPerPixel(picture.kind));
    std::vector<uint8_t> samples(sampleBytes + 1, 0xA5);
    for (int32_t y = 0; y < d.height; ++y) {
        converter.convert(bitmap.row(y), samples.data());
        EXPECT_EQ(0, std::memcmp(samples.data(),
                                 picture.samples.data() + static_cast<size_t>(y) * sampleBytes,
                                 sampleBytes))
            << "row " << y;
        EXPECT_EQ(samples[sampleBytes], 0xA5) << "a byte written past the row";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RowsMatchPicture, testing::ValuesIn(rowsCases),
                         [](const auto &param) { return std::string(param.param.name); });

// A census stops early only when no later row can change its answer.
TEST(Census, SettledOnlyByAColor) {
    sunras::HostBitmap bitmap;
    makeBitmap(rowsCases[14], bitmap);  // colored map, a color in the last row only
    const BitmapDescriptor &d = bitmap.descriptor;
    sunras::IndexColors colors = sunras::indexColorsOf(sunras::layoutOf(d));
    sunras::IndexClassSurvey census{&colors};
    for (int32_t y = 0; y + 1 < d.height; ++y) {
        census.feed(bitmap.row(y), static_cast<uint32_t>(d.width));
        EXPECT_FALSE(census.settled()) << "row " << y;
    }
    census.feed(bitmap.row(d.height - 1), static_cast<uint32_t>(d.width));
    EXPECT_TRUE(census.settled());
}

// A lane found in the picture is known only after the last row: rows that
// make both lanes vary hand the choice to the counts of 0 and 255.
TEST(PadStatistics, LaterRowsCanChangeTheLane) {
    const uint8_t padFirst[] = {0, 1, 2, 3, 0, 4, 5, 6};
    const uint8_t alphaLast[] = {9, 1, 2, 255, 8, 4, 5, 0};
    sunras::PadStatistics statistics;
    statistics.feed(padFirst, 2);
    EXPECT_EQ(statistics.lane(), sunras::PadLane::First);
    statistics.feed(alphaLast, 2);
    EXPECT_FALSE(statistics.ambiguous()) << "as many 0 and 255 in both lanes";
    statistics.feed(alphaLast, 2);
    EXPECT_FALSE(statistics.ambiguous()) << "not yet twice as many";
    statistics.feed(alphaLast, 2);
    EXPECT_TRUE(statistics.ambiguous()) << "the last lane looks like alpha now";
    EXPECT_EQ(statistics.lane(), sunras::PadLane::First) << "the format's layout all the same";
    sunras::PadStatistics last;
    const uint8_t padLast[] = {1, 2, 3, 0, 4, 5, 6, 0};
    last.feed(padLast, 2);
    EXPECT_EQ(last.lane(), sunras::PadLane::Last);
}

// Every version of the 8-bit turn to RGB, against each index's palette
// entry: widths around its 64-pixel steps, all 256 indexes, and nothing
// written past the row.
TEST(RgbExpansion, EveryVersionGivesEachIndexItsEntry) {
    std::vector<std::array<uint8_t, 3>> entries(256);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (auto &e : entries) e = {next(), next(), next()};
    for (uint32_t width : {0u, 1u, 2u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 200u, 256u, 4000u}) {
        sunras::HostBitmap bitmap;
        std::string error;
        ASSERT_TRUE(sunras::createBitmap(bitmap, static_cast<int32_t>(width), 1, 8, error));
        BitmapDescriptor &d = bitmap.descriptor;
        for (size_t i = 0; i < entries.size(); ++i)
            d.palette[i] = PaletteEntry{entries[i][2], entries[i][1], entries[i][0], 0};
        d.paletteEntryCount = 256;
        // Every index in the first 256 pixels, random ones after.
        std::vector<uint8_t> row(width);
        for (uint32_t x = 0; x < width; ++x)
            row[x] = x < 256 ? static_cast<uint8_t>(255 - x) : next();
        std::vector<uint8_t> expected;
        for (uint8_t index : row)
            expected.insert(expected.end(), entries[index].begin(), entries[index].end());
        sunras::RowConverter converter;
        ASSERT_TRUE(sunras::chooseRowConverter(d, PictureKind::Rgb, converter));
        for (const sunras::RgbExpansionVersion &version : sunras::rgbExpansionVersions()) {
            std::vector<uint8_t> out(3 * size_t{width} + 1, 0xA5);
            version.expand(converter, row.data(), out.data());
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), expected)
                << version.name << ", width " << width;
            EXPECT_EQ(out.back(), 0xA5) << version.name << ": a byte written past the row";
        }
    }
    EXPECT_STREQ(sunras::rgbExpansionVersions().front().name, "plain");
}

}  // namespace
