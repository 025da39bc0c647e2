// decodeRaster with no host in the way: which kind of picture a sink is
// given and how many passes over the rows it takes, by the file's depth,
// its color map, the kinds the sink accepts and the pad lane it names; and
// decodeShape settling the same kind without a row.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/raster_bytes.h"
#include "support/recording_ends.h"

namespace {

using sunras::AllKinds;
using sunras::ColorKinds;
using sunras::kindBit;
using sunras::KindSet;
using sunras::PadLane;
using sunras::PictureKind;
using testbytes::HeaderFields;
using testends::RecordingSink;

constexpr uint32_t Width = 4;
constexpr uint32_t Height = 6;

// A map of type 1 (RGB planes): black, a gray, white, red.
const std::vector<uint8_t> GrayAndRedMap = {0, 128, 255, 255, 0, 128, 255, 0, 0, 128, 255, 0};
// A depth-1 map: black and a gray.
const std::vector<uint8_t> BlackAndGrayMap = {0, 128, 0, 128, 0, 128};

// Rows of 8-bit indexes (Width a row), with index 3 (red) first in row
// redRow, or nowhere.
std::vector<uint8_t> indexRows(std::optional<uint32_t> redRow) {
    std::vector<uint8_t> rows(Width * Height);
    for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i % 3);
    if (redRow) rows[*redRow * Width + 1] = 3;
    return rows;
}

std::vector<uint8_t> fileOf(uint32_t depth, const std::vector<uint8_t> &map,
                            const std::vector<uint8_t> &pixels, uint32_t type = 1) {
    HeaderFields fields{.width = Width, .height = Height, .depth = depth, .type = type};
    if (!map.empty()) {
        fields.mapType = 1;
        fields.mapLength = static_cast<uint32_t>(map.size());
    }
    return testbytes::rasterFile(fields, map, pixels);
}

// 32-bit pixels, Width a row (pad or alpha, blue, green, red in the file):
// the first lane from first(i) of pixel i, the colors all different.
template <typename First>
std::vector<uint8_t> pixels32(First first) {
    std::vector<uint8_t> rows = testbytes::pattern(4 * Width * Height);
    for (uint32_t i = 0; i < Width * Height; ++i) rows[4 * i] = static_cast<uint8_t>(first(i));
    return rows;
}

struct Files {
    std::string bilevel, blackOrGray, gray, palette, paletteOfGrays, runLengthGrays, rgb, padFirst,
        alphaFirst;
};

const Files &files() {
    static const Files made = [] {
        // Depth 1 rows take 2 bytes (8 pixels and the fill byte).
        const std::vector<uint8_t> oneBit(2 * Height, 0);
        const std::vector<uint8_t> grays = testbytes::pattern(Width * Height);
        // Rows of one gray index each, a run apiece: 0x80, count - 1, index.
        std::vector<uint8_t> codedGrays;
        for (uint32_t y = 0; y < Height; ++y)
            codedGrays.insert(codedGrays.end(), {0x80, Width - 1, static_cast<uint8_t>(y % 3)});
        Files f;
        f.bilevel =
            testends::scratchFile("kinds-1.ras", fileOf(1, {}, testbytes::pattern(2 * Height)));
        f.blackOrGray =
            testends::scratchFile("kinds-1-map.ras", fileOf(1, BlackAndGrayMap, oneBit));
        f.gray = testends::scratchFile("kinds-8.ras", fileOf(8, {}, grays));
        f.palette =
            testends::scratchFile("kinds-8-red.ras", fileOf(8, GrayAndRedMap, indexRows(2)));
        f.paletteOfGrays = testends::scratchFile("kinds-8-grays.ras",
                                                 fileOf(8, GrayAndRedMap, indexRows(std::nullopt)));
        f.runLengthGrays =
            testends::scratchFile("kinds-8-rle.ras", fileOf(8, GrayAndRedMap, codedGrays, 2));
        f.rgb = testends::scratchFile("kinds-24.ras",
                                      fileOf(24, {}, testbytes::pattern(3 * Width * Height)));
        f.padFirst = testends::scratchFile("kinds-32-pad.ras",
                                           fileOf(32, {}, pixels32([](uint32_t) { return 0; })));
        f.alphaFirst = testends::scratchFile(
            "kinds-32-alpha.ras",
            fileOf(32, {}, pixels32([](uint32_t i) { return i % 3 == 0 ? 0 : 255; })));
        return f;
    }();
    return made;
}

constexpr KindSet Gray = kindBit(PictureKind::Gray);
constexpr KindSet Rgb = kindBit(PictureKind::Rgb);
constexpr KindSet Rgba = kindBit(PictureKind::Rgba);
constexpr KindSet Palette = kindBit(PictureKind::Palette);

struct KindCase {
    const char *name;
    std::string Files::*file;
    KindSet accepts;
    std::optional<PadLane> pad;
    bool padIsAlpha;
    std::optional<PictureKind> delivered;  // nothing: refused (Unaccepted)
    uint32_t passes;
    uint32_t looked;  // rows the first look saw
};

TEST(DecodeKinds, KindAndPassesByDepthMapSinkAndPad) {
    using F = Files;
    const std::optional<PadLane> found;
    const KindCase cases[] = {
        // Depth 1 without a map: black and white, whatever the rows.
        {"1-bit, any kind", &F::bilevel, AllKinds, found, false, PictureKind::Bilevel, 1, 0},
        {"1-bit, gray or color", &F::bilevel, Gray | ColorKinds, found, false, PictureKind::Gray, 1,
         0},
        {"1-bit, RGBA alone", &F::bilevel, Rgba, found, false, PictureKind::Rgba, 1, 0},
        {"1-bit, indexes alone", &F::bilevel, Palette, found, false, PictureKind::Palette, 1, 0},
        // A map of black and a gray: a look at every row finds black alone.
        {"1-bit map of black and gray", &F::blackOrGray, AllKinds, found, false,
         PictureKind::Bilevel, 2, Height},
        // Depth 8 gray levels: gray, whatever the rows.
        {"8-bit gray, any kind", &F::gray, AllKinds, found, false, PictureKind::Gray, 1, 0},
        {"8-bit gray, color alone", &F::gray, ColorKinds, found, false, PictureKind::Rgb, 1, 0},
        // A map with a color: the look stops at the row that uses it.
        {"colors in use, any kind", &F::palette, AllKinds, found, false, PictureKind::Palette, 2,
         3},
        {"colors in use, gray or color", &F::palette, Gray | ColorKinds, found, false,
         PictureKind::Rgb, 2, 3},
        {"colors in use, indexes alone", &F::palette, Palette, found, false, PictureKind::Palette,
         1, 0},
        {"colors in use, color alone", &F::palette, ColorKinds, found, false, PictureKind::Rgb, 1,
         0},
        // The same map with grays alone in use: the look takes every row.
        {"grays of a colored map", &F::paletteOfGrays, AllKinds, found, false, PictureKind::Gray, 2,
         Height},
        // A run-length 8-bit file is surveyed in its stream: one pass.
        {"grays of a colored map, run-length", &F::runLengthGrays, AllKinds, found, false,
         PictureKind::Gray, 1, 0},
        {"24-bit, any kind", &F::rgb, AllKinds, found, false, PictureKind::Rgb, 1, 0},
        {"24-bit, RGBA alone", &F::rgb, Rgba, found, false, PictureKind::Rgba, 1, 0},
        {"24-bit, gray or indexes", &F::rgb, Gray | Palette, found, false, std::nullopt, 0, 0},
        // A pad lane found takes every row; a lane named settles it at once
        // where alpha cannot be delivered, or when it is named alpha.
        {"32-bit pad first, found", &F::padFirst, AllKinds, found, false, PictureKind::Rgb, 2,
         Height},
        {"32-bit pad first, found for RGB alone", &F::padFirst, Gray | Rgb, found, false,
         PictureKind::Rgb, 2, Height},
        {"32-bit pad first, named, RGB alone", &F::padFirst, Gray | Rgb, PadLane::First, false,
         PictureKind::Rgb, 1, 0},
        {"32-bit pad first, named, alpha taken", &F::padFirst, AllKinds, PadLane::First, false,
         PictureKind::Rgb, 2, Height},
        {"32-bit pad first, named alpha", &F::padFirst, Rgba, PadLane::First, true,
         PictureKind::Rgba, 1, 0},
        {"32-bit alpha first, found", &F::alphaFirst, AllKinds, found, false, PictureKind::Rgba, 2,
         Height},
        {"32-bit alpha first, named alpha", &F::alphaFirst, AllKinds, PadLane::First, true,
         PictureKind::Rgba, 1, 0},
        {"32-bit last lane named, varying", &F::alphaFirst, ColorKinds, PadLane::Last, false,
         PictureKind::Rgba, 2, 1},
        {"32-bit alpha first, RGB alone", &F::alphaFirst, Rgb, found, false, PictureKind::Rgb, 2,
         Height},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        sunras::RasterInput input;
        sunras::HostFailure failure;
        ASSERT_TRUE(input.open(files().*c.file, {}, failure)) << failure.message;
        RecordingSink sink;
        sink.accepting = c.accepts;
        sink.lane = c.pad;
        sink.laneIsAlpha = c.padIsAlpha;
        // The shape alone, for a sink of these choices, which is given nothing.
        sunras::PictureShape shape;
        const sunras::DecodeResult shaped = sunras::decodeShape(input, sink, shape, failure);
        EXPECT_EQ(shaped,
                  c.delivered ? sunras::DecodeResult::Stopped : sunras::DecodeResult::Failed);
        if (c.delivered) {
            EXPECT_EQ(shape.kind, *c.delivered);
        }
        EXPECT_FALSE(sink.shape);
        EXPECT_TRUE(sink.rows.empty());
        const sunras::DecodeOutcome done = sunras::decodeRaster(input, sink, failure);
        if (!c.delivered) {
            EXPECT_EQ(done.result, sunras::DecodeResult::Failed);
            EXPECT_EQ(failure.kind, sunras::HostFailure::Kind::Unaccepted);
            EXPECT_FALSE(sink.shape);
            continue;
        }
        ASSERT_EQ(done.result, sunras::DecodeResult::Done) << failure.message;
        ASSERT_TRUE(sink.shape);
        EXPECT_EQ(sink.shape->kind, *c.delivered);
        EXPECT_EQ(sink.passes(), c.passes);
        EXPECT_EQ(sink.looked, c.looked);
        EXPECT_EQ(sink.rows.size(), Height);
        EXPECT_TRUE(sink.inOrder);
        if (*c.delivered == PictureKind::Palette) {
            EXPECT_EQ(sink.shape->palette.size(), input.info().bitsPerPixel == 1 ? 2u : 4u);
        }
    }
}

// The lane a sink is given as alpha is the file's first byte of each pixel,
// and the colors come in red, green, blue order; a pad dropped leaves them.
TEST(DecodeKinds, AlphaIsTheLaneFoundAndColorsKeepTheirOrder) {
    sunras::RasterInput input;
    sunras::HostFailure failure;
    ASSERT_TRUE(input.open(files().alphaFirst, {}, failure)) << failure.message;
    RecordingSink withAlpha;
    ASSERT_EQ(sunras::decodeRaster(input, withAlpha, failure).result, sunras::DecodeResult::Done);
    sunras::RasterInput again;
    ASSERT_TRUE(again.open(files().alphaFirst, {}, failure));
    RecordingSink withoutAlpha;
    withoutAlpha.accepting = Rgb;
    ASSERT_EQ(sunras::decodeRaster(again, withoutAlpha, failure).result,
              sunras::DecodeResult::Done);
    const std::vector<uint8_t> stored = pixels32([](uint32_t i) { return i % 3 == 0 ? 0 : 255; });
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x) {
            const uint8_t *pixel = &stored[4 * (y * Width + x)];
            const std::vector<uint8_t> rgba = {pixel[3], pixel[2], pixel[1], pixel[0]};
            const std::vector<uint8_t> rgb = {pixel[3], pixel[2], pixel[1]};
            EXPECT_EQ(
                std::vector<uint8_t>(&withAlpha.rows[y][4 * x], &withAlpha.rows[y][4 * x + 4]),
                rgba);
            EXPECT_EQ(std::vector<uint8_t>(&withoutAlpha.rows[y][3 * x],
                                           &withoutAlpha.rows[y][3 * x + 3]),
                      rgb);
        }
}

// Black and white packed eight pixels a byte as the sink asks: the file's
// bits as they are (1 black) or turned over (1 white), the bits past the
// last pixel 0.
TEST(DecodeKinds, PackedBitsAsTheSinkAsks) {
    const std::vector<uint8_t> stored = testbytes::pattern(2 * Height);
    for (auto packing : {sunras::PackedBits::BlackIsOne, sunras::PackedBits::WhiteIsOne}) {
        sunras::RasterInput input;
        sunras::HostFailure failure;
        ASSERT_TRUE(input.open(files().bilevel, {}, failure)) << failure.message;
        RecordingSink sink;
        sink.packing = packing;
        ASSERT_EQ(sunras::decodeRaster(input, sink, failure).result, sunras::DecodeResult::Done);
        for (uint32_t y = 0; y < Height; ++y) {
            ASSERT_EQ(sink.rows[y].size(), 1u);
            const uint8_t black = stored[2 * y] & 0xF0;  // 4 pixels: the high bits
            const uint8_t expected =
                packing == sunras::PackedBits::BlackIsOne ? black : uint8_t(~black & 0xF0);
            EXPECT_EQ(sink.rows[y][0], expected) << "row " << y;
        }
    }
}

}  // namespace
