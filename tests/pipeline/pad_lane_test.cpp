// Finding the pad byte of 32-bit pictures, and the line callback that
// stores loaded rows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/bitmap.h"
#include "support/picture_bitmap.h"
#include "pipeline/pad_lane.h"
#include "pipeline/host_status.h"

namespace {

// PadStatistics fed every row of a loaded 32-bit bitmap, as a decode feeds
// them; nothing seen for other depths and empty bitmaps.
sunras::PadStatistics padStatistics(const BitmapDescriptor &bitmap) {
    sunras::PadStatistics statistics;
    if (bitmap.bitsPerPixel != 32 || bitmap.pixels == nullptr || bitmap.width <= 0 ||
        bitmap.height <= 0)
        return statistics;
    for (int32_t y = 0; y < bitmap.height; ++y)
        statistics.feed(
            bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride),
            static_cast<uint32_t>(bitmap.width));
    return statistics;
}

// The pad lane a decode takes from those rows.
sunras::PadLane findPadLane(const BitmapDescriptor &bitmap) { return padStatistics(bitmap).lane(); }

using sunras::PadLane;

// A 32-bit bitmap of the given pixels (4 bytes each), 2 pixels a row.
struct Bitmap32 {
    sunras::HostBitmap bitmap;
    explicit Bitmap32(const std::vector<std::vector<uint8_t>> &pixels) {
        std::string error;
        auto count = static_cast<int32_t>(pixels.size());
        EXPECT_TRUE(sunras::createBitmap(bitmap, 2, count / 2, 32, error));
        for (int32_t i = 0; i < count; ++i)
            std::copy(pixels[static_cast<size_t>(i)].begin(), pixels[static_cast<size_t>(i)].end(),
                      bitmap.row(i / 2) + 4 * (i % 2));
    }
};

TEST(PadLane, TheLaneThatHoldsOneValue) {
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> pixels;
        PadLane expected;
        bool ambiguous;  // the rows fit another layout as well
    } cases[] = {
        {"pad first",
         {{0, 1, 2, 3}, {0, 4, 5, 6}, {0, 7, 8, 9}, {0, 1, 1, 1}},
         PadLane::First,
         false},
        {"pad last", {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {9, 9, 9, 0}}, PadLane::Last, true},
        {"pad last, 255",
         {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {1, 1, 1, 255}},
         PadLane::Last,
         true},
        {"both constant: the format's own",
         {{0, 1, 2, 3}, {0, 4, 5, 3}, {0, 6, 7, 3}, {0, 8, 9, 3}},
         PadLane::First,
         false},
        {"neither constant: the format's own",
         {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 1, 2, 3}, {4, 5, 6, 7}},
         PadLane::First,
         false},
        // The last lane is constant only in the first row: not the pad.
        {"last lane varies below",
         {{1, 2, 3, 7}, {4, 5, 6, 7}, {7, 8, 9, 5}, {1, 2, 3, 7}},
         PadLane::First,
         false},
        // Both vary: alpha first, the format's layout (this project's and
        // ImageMagick's), whatever the values; a last lane that looks like
        // alpha (mostly 0 or 255) makes it a choice to report.
        {"both vary, alpha last by its looks",
         {{9, 2, 3, 255}, {8, 5, 6, 0}, {7, 8, 9, 255}, {6, 1, 1, 128}},
         PadLane::First,
         true},
        // As this project writes an RGBA picture whose colors are 0 and 255
        // and whose alpha is neither: read back as written.
        {"both vary, colors 0 and 255, alpha between",
         {{7, 0, 255, 255}, {100, 255, 0, 0}, {200, 0, 0, 255}, {1, 255, 255, 0}},
         PadLane::First,
         true},
        {"both vary, alpha first",
         {{255, 2, 3, 9}, {0, 5, 6, 8}, {128, 8, 9, 7}, {255, 1, 1, 6}},
         PadLane::First,
         false},
        {"both vary, as many extremes",
         {{0, 2, 3, 255}, {8, 5, 6, 7}, {7, 8, 9, 6}, {6, 1, 1, 5}},
         PadLane::First,
         false},
        {"both vary, one extreme more last: not clearly",
         {{0, 2, 3, 255}, {8, 5, 6, 0}, {7, 8, 9, 6}, {6, 1, 1, 5}},
         PadLane::First,
         false},
        {"both vary, twice as many extremes last",
         {{0, 2, 3, 255}, {8, 5, 6, 0}, {7, 8, 9, 255}, {6, 1, 1, 5}},
         PadLane::First,
         true},
    };
    for (const Case &c : cases) {
        Bitmap32 b(c.pixels);
        EXPECT_EQ(findPadLane(b.bitmap.descriptor), c.expected) << c.name;
        // Row by row, as a streamed pass gathers them: the same decision.
        sunras::PadStatistics rows;
        for (int32_t y = 0; y < b.bitmap.descriptor.height; ++y) rows.feed(b.bitmap.row(y), 2);
        EXPECT_EQ(rows.lane(), c.expected) << c.name;
        EXPECT_EQ(rows.ambiguous(), c.ambiguous) << c.name;
    }
}

// A lane of one value is the pad; one value other than 0 or 255 is a
// constant alpha, which a pad byte never holds.
TEST(PadLane, OneValueOtherThan0Or255IsAConstantAlpha) {
    struct Case {
        uint8_t value;
        bool alpha;
    } cases[] = {{0, false}, {255, false}, {1, true}, {128, true}, {254, true}};
    for (const Case &c : cases) {
        Bitmap32 first({{c.value, 1, 2, 3}, {c.value, 4, 5, 6}});
        const sunras::PadStatistics pads = padStatistics(first.bitmap.descriptor);
        EXPECT_EQ(pads.lane(), PadLane::First) << int{c.value};
        EXPECT_EQ(pads.constantAlpha(PadLane::First), c.alpha) << int{c.value};
        Bitmap32 last({{1, 2, 3, c.value}, {4, 5, 6, c.value}});
        EXPECT_EQ(padStatistics(last.bitmap.descriptor).constantAlpha(PadLane::Last), c.alpha)
            << int{c.value};
    }
    EXPECT_FALSE(sunras::PadStatistics{}.constantAlpha(PadLane::First)) << "no pixel seen";
}

// Random samples in both lanes hold about as many 0s and 255s: noise, not
// alpha. The format's own layout stands, however the counts fall.
TEST(PadLane, NoiseInBothLanesKeepsThePadFirst) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::vector<std::vector<uint8_t>> pixels;
        uint32_t state = seed;
        for (int i = 0; i < 2000; ++i) {
            std::vector<uint8_t> pixel(4);
            for (uint8_t &b : pixel) {
                state = state * 1103515245u + 12345u;
                b = static_cast<uint8_t>(state >> 16);
            }
            pixels.push_back(pixel);
        }
        Bitmap32 b(pixels);
        EXPECT_EQ(findPadLane(b.bitmap.descriptor), PadLane::First) << "seed " << seed;
    }
}

TEST(PadLane, LayoutNames) {
    struct Case {
        std::vector<std::vector<uint8_t>> pixels;
        const char *name;
    } cases[] = {
        {{{0, 1, 2, 3}, {0, 4, 5, 6}}, "first"},
        {{{1, 2, 3, 0}, {4, 5, 6, 0}}, "last"},
        {{{0, 1, 2, 3}, {0, 4, 5, 3}}, "both constant"},
        {{{1, 2, 3, 4}, {5, 6, 7, 8}}, "both vary"},
    };
    for (const Case &c : cases) {
        Bitmap32 b(c.pixels);
        EXPECT_STREQ(padStatistics(b.bitmap.descriptor).layout(), c.name);
    }
    EXPECT_STREQ(sunras::PadStatistics{}.layout(), "none");
}

TEST(PadLane, OtherDepthsAndEmptyPicturesAreTheFormatsOwn) {
    sunras::HostBitmap bitmap;
    std::string error;
    ASSERT_TRUE(sunras::createBitmap(bitmap, 0, 0, 32, error));
    EXPECT_EQ(findPadLane(bitmap.descriptor), PadLane::First);
    sunras::HostBitmap deep24;
    ASSERT_TRUE(sunras::createBitmap(deep24, 3, 3, 24, error));
    EXPECT_EQ(findPadLane(deep24.descriptor), PadLane::First);
}

TEST(Bitmap, StrideIsTheRowRoundedUpToFourBytes) {
    struct Case {
        int32_t width, depth, stride;
    } cases[] = {
        {1, 1, 4},  {33, 1, 8},  {7, 4, 4},    {9, 4, 8},  {5, 8, 8},
        {1, 24, 4}, {3, 24, 12}, {10, 32, 40}, {3, 16, 8},
    };
    for (const Case &c : cases) {
        sunras::HostBitmap bitmap;
        std::string error;
        ASSERT_TRUE(sunras::createBitmap(bitmap, c.width, 2, c.depth, error));
        EXPECT_EQ(bitmap.descriptor.rowStride, c.stride) << c.width << " at " << c.depth;
        EXPECT_EQ(bitmap.storage.size(), static_cast<size_t>(2 * c.stride));
        EXPECT_EQ(bitmap.descriptor.hostData, &bitmap);
    }
    sunras::HostBitmap bad;
    std::string error;
    EXPECT_FALSE(sunras::createBitmap(bad, 4, 4, 2, error));
    EXPECT_NE(error.find("depth 2"), std::string::npos);
}

TEST(LineCallback, StoresRowsInRowOrderAndDropsTheFillByte) {
    sunras::HostBitmap bitmap;
    std::string error;
    ASSERT_TRUE(sunras::createBitmap(bitmap, 3, 3, 8, error));  // stride 4, row bytes 3
    testbitmaps::LoadTarget target{3, 0};
    FileInfoRecord info{};
    uint8_t row[4] = {1, 2, 3, 0xEE};  // three pixels and a fill byte
    for (int32_t r = 0; r < 3; ++r) {
        row[0] = static_cast<uint8_t>(10 + r);
        ASSERT_EQ(testbitmaps::storeLoadedRow(&info, &bitmap.descriptor, row, 3, r, 1, &target),
                  StatusSuccess);
    }
    EXPECT_EQ(target.rowsStored, 3);
    EXPECT_EQ(bitmap.row(2)[0], 12);
    EXPECT_EQ(bitmap.row(0)[3], 0);  // the fill byte is not stored

    bitmap.descriptor.rowOrder = RowOrderBottomUp;
    row[0] = 99;
    ASSERT_EQ(testbitmaps::storeLoadedRow(&info, &bitmap.descriptor, row, 7, 0, 1, &target),
              StatusSuccess);
    EXPECT_EQ(bitmap.row(2)[0], 99);
}

TEST(LineCallback, RefusesRowsThatDoNotFit) {
    sunras::HostBitmap bitmap;
    std::string error;
    ASSERT_TRUE(sunras::createBitmap(bitmap, 3, 2, 8, error));
    testbitmaps::LoadTarget target{3, 0};
    testbitmaps::LoadTarget tooWide{5, 0};
    FileInfoRecord info{};
    uint8_t row[8] = {};
    BitmapDescriptor *d = &bitmap.descriptor;
    EXPECT_EQ(testbitmaps::storeLoadedRow(&info, d, row, 3, -1, 1, &target),
              sunras::StatusRowRefused);
    EXPECT_EQ(testbitmaps::storeLoadedRow(&info, d, row, 3, 2, 1, &target),
              sunras::StatusRowRefused);
    EXPECT_EQ(testbitmaps::storeLoadedRow(&info, d, row, 3, 0, 2, &target),
              sunras::StatusRowRefused);
    EXPECT_EQ(testbitmaps::storeLoadedRow(&info, d, nullptr, 3, 0, 1, &target),
              sunras::StatusRowRefused);
    EXPECT_EQ(testbitmaps::storeLoadedRow(&info, d, row, 3, 0, 1, nullptr),
              sunras::StatusRowRefused);
    EXPECT_EQ(testbitmaps::storeLoadedRow(&info, d, row, 3, 0, 1, &tooWide),
              sunras::StatusRowRefused);
    EXPECT_EQ(target.rowsStored, 0);
}

}  // namespace
