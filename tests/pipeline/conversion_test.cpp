// The tool's conversion services: lossless between depths, refused where
// colors would be lost, and the protocol the saver relies on.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/conversion.h"
#include "support/picture_bitmap.h"
#include "support/pictures.h"
#include "pipeline/host_status.h"

namespace {

using sunras::HostBitmap;
using sunras::Picture;
using sunras::PictureKind;

// One source picture and one target depth. The colors are the number asked of the picture maker,
// and the refusal is matched as a part of the message, so the rest of its wording may change.
struct ConversionCase {
    const char *name;
    PictureKind kind;
    uint32_t colors;
    int32_t depth;
    const char *refusal;  // nullptr: converts losslessly; else a part of the refusal text
};

// Every kind of source at every depth: lossless, or refused with the way out.
const ConversionCase conversionCases[] = {
    {"bilevel_1", PictureKind::Bilevel, 2, 1, nullptr},
    {"bilevel_4", PictureKind::Bilevel, 2, 4, nullptr},
    {"bilevel_8", PictureKind::Bilevel, 2, 8, nullptr},
    {"bilevel_24", PictureKind::Bilevel, 2, 24, nullptr},
    {"bilevel_32", PictureKind::Bilevel, 2, 32, nullptr},
    {"gray2_1", PictureKind::Gray, 2, 1, nullptr},
    {"gray16_4", PictureKind::Gray, 16, 4, nullptr},
    {"gray17_4", PictureKind::Gray, 17, 4, "use --depth 8"},
    {"gray3_1", PictureKind::Gray, 3, 1, "use --depth 4"},
    {"gray40_8", PictureKind::Gray, 40, 8, nullptr},
    {"gray40_24", PictureKind::Gray, 40, 24, nullptr},
    {"palette2_1", PictureKind::Palette, 2, 1, nullptr},
    {"palette12_4", PictureKind::Palette, 12, 4, nullptr},
    {"palette12_1", PictureKind::Palette, 12, 1, "12 colors"},
    {"palette12_8", PictureKind::Palette, 12, 8, nullptr},
    {"palette60_4", PictureKind::Palette, 60, 4, "use --depth 8"},
    {"palette60_8", PictureKind::Palette, 60, 8, nullptr},
    {"palette60_24", PictureKind::Palette, 60, 24, nullptr},
    {"palette60_32", PictureKind::Palette, 60, 32, nullptr},
    {"rgb2_1", PictureKind::Rgb, 2, 1, nullptr},
    {"rgb9_4", PictureKind::Rgb, 9, 4, nullptr},
    {"rgb9_1", PictureKind::Rgb, 9, 1, "use --depth 4"},
    {"rgb65_8", PictureKind::Rgb, 65, 8, nullptr},
    {"rgb65_4", PictureKind::Rgb, 65, 4, "use --depth 8"},
    {"rgb65_24", PictureKind::Rgb, 65, 24, nullptr},
    {"rgb65_32", PictureKind::Rgb, 65, 32, nullptr},
    {"rgba_32", PictureKind::Rgba, 30, 32, nullptr},
    {"rgba_24", PictureKind::Rgba, 30, 24, "use --depth 32"},
    {"rgba_8", PictureKind::Rgba, 30, 8, "use --depth 32"},
};

// GoogleTest finds this by the argument's type and prints the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const ConversionCase &c, std::ostream *os) { *os << c.name; }

class ConversionCases : public ::testing::TestWithParam<ConversionCase> {};

// Takes the picture through a whole round trip: into a bitmap, to the target depth, and back to a
// picture that must equal the first. Comparing pictures and not bytes lets one check serve every
// depth, whatever palette order or lane order the conversion picked.
TEST_P(ConversionCases, LosslessOrRefusedWithTheWayOut) {
    const ConversionCase &c = GetParam();
    Picture picture = testpictures::make(c.kind, c.colors);
    HostBitmap source;
    std::string error;
    ASSERT_TRUE(testbitmaps::bitmapFromPicture(picture, source, error)) << error;
    // The refusal must not depend on the order asked for, so both orders run for each case,
    // refused ones too.
    for (bool bgr : {true, false}) {
        HostBitmap converted;
        int32_t status =
            testbitmaps::convertBitmap(source.descriptor, c.depth, bgr, converted, error);
        // A refused conversion leaves nothing to read back, so the loop goes on to the other order
        // once the status and the text are checked.
        if (c.refusal != nullptr) {
            EXPECT_EQ(status, sunras::StatusConversionRefused);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(status, StatusSuccess) << error;
        EXPECT_EQ(converted.descriptor.bitsPerPixel, c.depth);
        if (c.depth <= 8) {
            // The pixel's bits bound the palette: at depth 4 an index can reach 1 << 4 = 16
            // entries.
            EXPECT_LE(converted.descriptor.paletteEntryCount, 1 << c.depth);
        }
        Picture back;
        ASSERT_TRUE(testbitmaps::pictureFromBitmap(converted.descriptor, back, error)) << error;
        EXPECT_EQ(testpictures::firstDifference(picture, back), "") << (bgr ? "bgr" : "rgb");
    }
}

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, ConversionCases, ::testing::ValuesIn(conversionCases),
                         [](const auto &test) { return std::string(test.param.name); });

// Services called as the saver calls them.
class ConversionServices : public ::testing::Test {
protected:
    // A failed ASSERT returns from this helper alone, not from the test that called it. Callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE so that they stop too.
    void makeSource(const Picture &picture) {
        std::string error;
        ASSERT_TRUE(testbitmaps::bitmapFromPicture(picture, source, error)) << error;
    }
    // Fills the fixture's slots: the converted view, the row buffer, the palette block and the
    // flags, which prepareConversion gets by address and may change. fetch and TearDown hand the
    // same slots on, so a test must not prepare again before it has released them.
    void prepareSource(int32_t depth, uint32_t initialFlags) {
        flags = initialFlags;
        status = sunras::prepareConversion(&source.descriptor, &converted, depth, &flags,
                                           &rowBuffer, 1, 0, 0, &paletteBlock);
    }
    void prepare(const Picture &picture, int32_t depth, uint32_t initialFlags) {
        ASSERT_NO_FATAL_FAILURE(makeSource(picture));
        prepareSource(depth, initialFlags);
    }
    // Tests also call this themselves between two conversions, and GoogleTest calls it once more
    // at the end. Releasing therefore has to work on slots that are already released.
    void TearDown() override {
        sunras::releaseConversion(&source.descriptor, &converted, &flags, &rowBuffer,
                                  &paletteBlock);
    }
    // Leaves the row in rowBuffer, so a test has to look at the bytes there before it fetches
    // another row. It needs a prepare that succeeded.
    int32_t fetch(int32_t row) {
        return sunras::fetchConvertedRow(&source.descriptor, converted, rowBuffer, row, 1, flags, 0,
                                         0, paletteBlock);
    }

    // The slots start out null, so TearDown has something defined to release even when a test
    // stops before its prepare.
    HostBitmap source;
    uint32_t flags = 0;
    int32_t status = 0;
    BitmapDescriptor *converted = nullptr;
    uint8_t *rowBuffer = nullptr;
    PaletteBlock *paletteBlock = nullptr;
};

// Makes a picture one row high. The width follows from the samples, as 4 samples of Rgba are one
// pixel, and must be worked out before the samples are moved away.
Picture onePixelRow(PictureKind kind, std::vector<uint8_t> samples) {
    Picture p;
    p.kind = kind;
    p.width = static_cast<uint32_t>(samples.size() / sunras::samplesPerPixel(kind));
    p.height = 1;
    p.samples = std::move(samples);
    return p;
}

TEST_F(ConversionServices, DeepRowsFollowTheBgrFlagAndPutThePadFirst) {
    // One pixel for each case, with the exact bytes its row must hold. At 32 bits the first byte
    // is the alpha, here 77, or 255 when the source has none; the flag turns the three colors
    // around but doesn't move that byte.
    struct Case {
        PictureKind kind;
        std::vector<uint8_t> samples;
        int32_t depth;
        uint32_t flags;
        std::vector<uint8_t> row;
        int32_t colorOrder;
    } cases[] = {
        {PictureKind::Rgb, {10, 20, 30}, 24, FlagBgrOrder, {30, 20, 10}, ColorOrderBgr},
        {PictureKind::Rgb, {10, 20, 30}, 24, 0, {10, 20, 30}, ColorOrderRgb},
        {PictureKind::Rgb, {10, 20, 30}, 32, FlagBgrOrder, {255, 30, 20, 10}, ColorOrderBgr},
        {PictureKind::Rgba, {10, 20, 30, 77}, 32, FlagBgrOrder, {77, 30, 20, 10}, ColorOrderBgr},
        {PictureKind::Rgba, {10, 20, 30, 77}, 32, 0, {77, 10, 20, 30}, ColorOrderRgb},
        {PictureKind::Gray, {200}, 24, FlagBgrOrder, {200, 200, 200}, ColorOrderBgr},
    };
    for (const Case &c : cases) {
        // Gives back what the case before prepared, since the next prepare overwrites the slots.
        // On the first round there is nothing to release yet.
        TearDown();
        prepare(onePixelRow(c.kind, c.samples), c.depth, c.flags);
        ASSERT_EQ(status, StatusSuccess);
        EXPECT_EQ(converted->colorOrder, c.colorOrder);
        EXPECT_EQ(converted->paletteEntryCount, 0);
        ASSERT_EQ(fetch(0), StatusSuccess);
        // Compares just the pixel's own bytes; what follows them in the buffer is not looked at
        // here.
        EXPECT_EQ(std::vector<uint8_t>(rowBuffer, rowBuffer + c.row.size()), c.row)
            << "depth " << c.depth << " flags " << c.flags;
    }
}

TEST_F(ConversionServices, IndexedRowsArePackedLeftmostPixelHighAndPaddedWithZero) {
    // Ten pixels, alternately black and white: 1-bit rows with white at 0.
    Picture picture = onePixelRow(PictureKind::Bilevel, {0, 255, 0, 255, 0, 255, 0, 255, 0, 0});
    prepare(picture, 1, 0);
    ASSERT_EQ(status, StatusSuccess);
    EXPECT_EQ(paletteBlock->entries[0].red, 255);
    EXPECT_EQ(paletteBlock->entries[1].red, 0);
    // The buffer is dirtied first, so zeros found behind the last pixel were written by the fetch
    // and weren't there by chance.
    std::memset(rowBuffer, 0xEE, 4);
    ASSERT_EQ(fetch(0), StatusSuccess);
    // Black is index 1, so the first eight pixels read 10101010, which is 0xAA. The last two are
    // both black and fill the top two bits of the next byte, 0xC0.
    EXPECT_EQ(rowBuffer[0], 0xAA);
    EXPECT_EQ(rowBuffer[1], 0xC0);
    EXPECT_EQ(rowBuffer[2], 0x00);  // the fill byte of an odd row
    TearDown();

    Picture palette = onePixelRow(PictureKind::Palette, {1, 2, 3});
    palette.palette = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    prepare(palette, 4, 0);
    ASSERT_EQ(status, StatusSuccess);
    EXPECT_EQ(converted->paletteEntryCount, 4);  // a palette that fits stays as it is
    ASSERT_EQ(fetch(0), StatusSuccess);
    // Two pixels share a byte with the left one in the high half: indexes 1 and 2 give 0x12, and
    // index 3 alone gives 0x30 with the low half zero.
    EXPECT_EQ(rowBuffer[0], 0x12);
    EXPECT_EQ(rowBuffer[1], 0x30);
}

// Black comes first in the picture, yet white must get index 0, so the order in which colors turn
// up doesn't decide. Black, white, black then packs as 101 in the top bits, 0xA0.
TEST_F(ConversionServices, BlackAndWhiteColorsGetWhiteFirst) {
    prepare(onePixelRow(PictureKind::Rgb, {0, 0, 0, 255, 255, 255, 0, 0, 0}), 1, 0);
    ASSERT_EQ(status, StatusSuccess);
    EXPECT_EQ(paletteBlock->entries[0].blue, 255);
    EXPECT_EQ(paletteBlock->entries[1].blue, 0);
    ASSERT_EQ(fetch(0), StatusSuccess);
    EXPECT_EQ(rowBuffer[0], 0xA0);
}

// A 1-bit palette that is the loaders' default (white at 0, black at 1)
// is left out of the file: the converted view describes no entries. Any
// other palette, and the same colors at depths 4 and 8, keep their map.
TEST_F(ConversionServices, OneBitDefaultPaletteGivesNoMap) {
    Picture whiteOnly = onePixelRow(PictureKind::Rgb, {255, 255, 255, 255, 255, 255});
    Picture blackOnly = onePixelRow(PictureKind::Rgb, {0, 0, 0});
    Picture blackFirst = onePixelRow(PictureKind::Palette, {0, 1, 1});
    blackFirst.palette = {{0, 0, 0}, {255, 255, 255}};
    Picture redBlue = onePixelRow(PictureKind::Palette, {0, 1});
    redBlue.palette = {{255, 0, 0}, {0, 0, 255}};
    // The second color is one step of red away from black, so the match with the default palette
    // has to be exact.
    Picture nearBlack = onePixelRow(PictureKind::Rgb, {255, 255, 255, 1, 0, 0});
    const Picture bilevel = onePixelRow(PictureKind::Bilevel, {0, 255, 0});
    // White alone is a palette of one entry that agrees with the default at index 0, so no entries
    // are described. Black alone would also sit at index 0, where the default has white, so its
    // one entry must stay.
    const struct {
        const char *name;
        Picture picture;
        int32_t depth;
        int32_t entriesDescribed;
    } cases[] = {
        {"black and white", bilevel, 1, 0},
        {"black and white RGB", onePixelRow(PictureKind::Rgb, {0, 0, 0, 255, 255, 255}), 1, 0},
        {"white alone", whiteOnly, 1, 0},
        {"black alone", blackOnly, 1, 1},
        {"black at 0, white at 1", blackFirst, 1, 2},
        {"two colors", redBlue, 1, 2},
        {"white and near black", nearBlack, 1, 2},
        {"black and white at depth 4", bilevel, 4, 2},
        {"black and white at depth 8", bilevel, 8, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        prepare(c.picture, c.depth, 0);
        ASSERT_EQ(status, StatusSuccess);
        EXPECT_EQ(converted->paletteEntryCount, c.entriesDescribed);
    }
}

TEST_F(ConversionServices, RefusalClearsTheSlotsAndLeavesTheReasonWithTheSource) {
    // TearDown passes these slots to releaseConversion, so a refusal that left the made-up
    // addresses in place would have them released as if they were real.
    converted = reinterpret_cast<BitmapDescriptor *>(0x1234);  // whatever the caller left there
    rowBuffer = reinterpret_cast<uint8_t *>(0x1234);
    paletteBlock = reinterpret_cast<PaletteBlock *>(0x1234);
    // 30 by 20 gives 600 pixels, room enough for all 300 colors, which is more than the 256 that
    // depth 8 can index.
    prepare(testpictures::make(PictureKind::Rgb, 300, 30, 20), 8, 0);
    EXPECT_EQ(status, sunras::StatusConversionRefused);
    EXPECT_EQ(converted, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(paletteBlock, nullptr);
    // The reason stays in the source bitmap as data and is put into words afterwards. The caller
    // supplies the words before the depth, here the tool's option, and the depth itself can also
    // be read as a number.
    const std::string text = sunras::refusalText(source.refusal, "--depth ");
    EXPECT_NE(text.find("more than 256 colors"), std::string::npos) << text;
    EXPECT_NE(text.find("use --depth 24"), std::string::npos) << text;
    EXPECT_EQ(source.refusal.depthThatWouldHold, 24);
}

// A depth that has no row format is a different error from colors that would be lost, hence its
// own status.
TEST_F(ConversionServices, RefusesDepthsWithoutRowsAndRowsOutsideTheBitmap) {
    prepare(testpictures::make(PictureKind::Rgb, 5), 16, FlagBgrOrder);
    EXPECT_EQ(status, StatusBadBitDepth);
    TearDown();
    prepare(testpictures::make(PictureKind::Rgb, 5), 24, FlagBgrOrder);
    ASSERT_EQ(status, StatusSuccess);
    // Valid rows run from 0 to height - 1. Both neighbors of that range are tried, and the last
    // row itself must still come through after the two errors.
    EXPECT_EQ(fetch(-1), StatusInvalidFormat);
    EXPECT_EQ(fetch(source.descriptor.height), StatusInvalidFormat);
    EXPECT_EQ(fetch(source.descriptor.height - 1), StatusSuccess);
}

// The first release must clear the slot, and the second then runs on cleared slots. The fixture's
// own TearDown makes a third.
TEST_F(ConversionServices, ReleaseTwiceAndWithoutPrepareIsHarmless) {
    prepare(testpictures::make(PictureKind::Gray, 5), 8, 0);
    ASSERT_EQ(status, StatusSuccess);
    TearDown();
    EXPECT_EQ(converted, nullptr);
    TearDown();
}

TEST_F(ConversionServices, KeepsTheSourceRowOrder) {
    // The row order has to be changed after the bitmap is made and before the conversion reads it,
    // which is why this test calls the two halves of prepare itself.
    ASSERT_NO_FATAL_FAILURE(makeSource(testpictures::make(PictureKind::Rgb, 5)));
    source.descriptor.rowOrder = RowOrderBottomUp;
    prepareSource(24, FlagBgrOrder);
    ASSERT_EQ(status, StatusSuccess);
    EXPECT_EQ(converted->rowOrder, RowOrderBottomUp);
    EXPECT_EQ(converted->width, source.descriptor.width);
    EXPECT_EQ(converted->height, source.descriptor.height);
}

}  // namespace

namespace {

// Deep sources in every lane layout (24 bits red or blue first, 32 bits
// with the pad first or last) to palettes and to deep targets: every color
// kept, whatever the width (the last pixel of a row is read on its own).
TEST(DeepLayouts, EveryLayoutConvertsLosslessly) {
    struct Layout {
        int32_t depth;
        bool rgb;
        bool padLast;
    } layouts[] = {
        {24, true, false},  {24, false, false}, {32, true, false},
        {32, false, false}, {32, true, true},   {32, false, true},
    };
    for (const Layout &layout : layouts) {
        for (uint32_t width : {1u, 2u, 13u}) {
            for (int32_t depth : {1, 4, 8, 24, 32}) {
                SCOPED_TRACE("layout " + std::to_string(layout.depth) +
                             (layout.rgb ? " rgb" : " bgr") + (layout.padLast ? " pad last" : "") +
                             " width " + std::to_string(width) + " to " + std::to_string(depth));
                // Asks for no more colors than the target can index, so none of these conversions
                // may be refused: 2 for depth 1, 16 for depth 4, and 200 for the rest, which stays
                // below the 256 of depth 8.
                const uint32_t colors = depth == 1 ? 2 : depth == 4 ? 16 : 200;
                Picture picture = testpictures::make(PictureKind::Rgb, colors, width, 40);
                HostBitmap source;
                std::string error;
                ASSERT_TRUE(sunras::createBitmap(source, static_cast<int32_t>(width), 40,
                                                 layout.depth, error));
                BitmapDescriptor &d = source.descriptor;
                // The same bitmap type covers all six layouts: the color order says which end of
                // the pixel red is at, and the host flag says whether the pad follows the colors.
                d.colorOrder = layout.rgb ? ColorOrderRgb : ColorOrderBgr;
                d.hostFlags = layout.padLast ? sunras::HostFlagPadLast : 0;
                const uint32_t step = layout.depth == 32 ? 4 : 3;
                // Where the colors start in a pixel: at byte 1 if a pad comes first, else at byte
                // 0. A pad that comes last is byte 3, behind colors at 0 to 2.
                const uint32_t first = layout.depth == 32 && !layout.padLast ? 1 : 0;
                for (uint32_t y = 0; y < 40; ++y) {
                    for (uint32_t x = 0; x < width; ++x) {
                        // Samples lie three to a pixel without gaps between rows, while the
                        // bitmap's rows are found through row(), which leaves the spacing of rows
                        // to the bitmap.
                        const uint8_t *s = picture.samples.data() + (size_t{y} * width + x) * 3;
                        uint8_t *p = source.row(static_cast<int32_t>(y)) + x * step;
                        // The pad gets the same value in every pixel and belongs to no color, so
                        // the result must still equal a plain Rgb picture.
                        if (layout.depth == 32) p[layout.padLast ? 3 : 0] = 255;
                        p[first] = layout.rgb ? s[0] : s[2];
                        p[first + 1] = s[1];
                        p[first + 2] = layout.rgb ? s[2] : s[0];
                    }
                }
                HostBitmap converted;
                // The target asks for blue first each time, so sources with red first must have
                // their lanes swapped at depths 24 and 32.
                ASSERT_EQ(testbitmaps::convertBitmap(d, depth, true, converted, error),
                          StatusSuccess)
                    << error;
                Picture back;
                ASSERT_TRUE(testbitmaps::pictureFromBitmap(converted.descriptor, back, error))
                    << error;
                EXPECT_EQ(testpictures::firstDifference(picture, back), "");
            }
        }
    }
}

}  // namespace
