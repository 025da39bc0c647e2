// The tool's bitmaps and conversion services with the real filter: a
// picture saved through fltSave and loaded back through fltInfo and
// fltLoad keeps every pixel, at every depth that holds it, in both types,
// from top-down and bottom-up bitmaps alike.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/conversion.h"
#include "support/picture_bitmap.h"
#include "support/pictures.h"
#include "raster/filter.h"
#include "pipeline/raster_file.h"
#include "pipeline/host_status.h"

namespace {

using sunras::HostBitmap;
using sunras::Picture;
using sunras::PictureKind;

// The same picture with its rows stored bottom row first.
void storeBottomUp(HostBitmap &bitmap) {
    // A reference, so the change of rowOrder below reaches the bitmap itself.
    BitmapDescriptor &d = bitmap.descriptor;
    auto stride = static_cast<size_t>(d.rowStride);
    // Swaps whole strides, fill bytes included, from the outside in: with 6 rows the pairs are 0
    // and 5, 1 and 4, 2 and 3. An odd height leaves its middle row in place.
    for (int32_t top = 0, bottom = d.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(bitmap.row(top), bitmap.row(top) + stride, bitmap.row(bottom));
    // Has to go with the swap: either one alone would turn the picture upside down.
    d.rowOrder = RowOrderBottomUp;
}

// Returns the filter's status. The request is built from the descriptor alone, yet after a refused
// conversion the reason is found in source.refusal, so source must stay alive for as long as the
// caller wants to read it.
int32_t save(HostBitmap &source, const std::string &fileName, int32_t depth, bool runLength) {
    SaveRequest request =
        sunras::saveRequest(fileName.c_str(), source.descriptor, depth, runLength);
    return fltSave(&request);
}

// A picture of that many colors and the depth to save it at. The colors must fit the depth, at
// most 2 at one bit, 16 at four and 256 at eight, or the save is refused.
struct SaveCase {
    PictureKind kind;
    uint32_t colors;
    int32_t depth;
};

// Runs 16 cases in both types, both row orders and two widths, 128 round trips in all, each
// writing over the same file.
TEST(SaveLoad, EveryPixelComesBack) {
    const SaveCase cases[] = {
        {PictureKind::Bilevel, 2, 1},    {PictureKind::Bilevel, 2, 4},
        {PictureKind::Bilevel, 2, 24},   {PictureKind::Gray, 16, 4},
        {PictureKind::Gray, 90, 8},      {PictureKind::Gray, 90, 32},
        {PictureKind::Palette, 2, 1},    {PictureKind::Palette, 11, 4},
        {PictureKind::Palette, 11, 8},   {PictureKind::Palette, 200, 8},
        {PictureKind::Palette, 200, 24}, {PictureKind::Rgb, 2, 1},
        {PictureKind::Rgb, 70, 8},       {PictureKind::Rgb, 70, 24},
        {PictureKind::Rgb, 70, 32},      {PictureKind::Rgba, 70, 32},
    };
    const std::string fileName =
        ::testing::TempDir() + "sunras-save-load-" + std::to_string(::getpid()) + ".ras";
    for (const SaveCase &c : cases) {
        for (bool runLength : {false, true}) {
            for (bool bottomUp : {false, true}) {
                // Widths 13 and 14: rows with and without a fill byte.
                for (uint32_t width : {13u, 14u}) {
                    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " depth " +
                                 std::to_string(c.depth) + (runLength ? " rle" : "") +
                                 (bottomUp ? " bottom-up" : "") + " width " +
                                 std::to_string(width));
                    // At 8 bits, 13 pixels need a fill byte to reach an even row length, and 14 do
                    // not.
                    Picture picture = testpictures::make(c.kind, c.colors, width, 6);
                    HostBitmap source;
                    std::string error;
                    ASSERT_TRUE(testbitmaps::bitmapFromPicture(picture, source, error)) << error;
                    // Only the bitmap is reordered; picture stays as made, to be compared with
                    // what is loaded.
                    if (bottomUp) storeBottomUp(source);
                    ASSERT_EQ(save(source, fileName, c.depth, runLength), StatusSuccess);

                    FileInfoRecord info{};
                    HostBitmap loaded;
                    ASSERT_TRUE(testbitmaps::loadBitmap(fileName, info, loaded, error)) << error;
                    // Equal pixels alone would not show that the file has the depth asked for, as
                    // a deeper one could hold them too.
                    EXPECT_EQ(info.bitsPerPixel, c.depth);
                    EXPECT_STREQ(info.compressionName, runLength ? "Run Length" : "None");
                    Picture back;
                    ASSERT_TRUE(testbitmaps::pictureFromBitmap(loaded.descriptor, back, error))
                        << error;
                    // Compares colors across kinds: a Bilevel picture saved at 24 bits need not
                    // load as Bilevel.
                    EXPECT_EQ(testpictures::firstDifference(picture, back), "");
                }
            }
        }
    }
    std::remove(fileName.c_str());
}

TEST(SaveLoad, ARefusedConversionCreatesNoFile) {
    const std::string fileName =
        ::testing::TempDir() + "sunras-refused-" + std::to_string(::getpid()) + ".ras";
    // A file left under this name would look as if the refused save had created it.
    std::remove(fileName.c_str());
    // Forty colors are too many for the 16 of four bits but fit the 256 of eight, hence the 8
    // expected below.
    Picture picture = testpictures::make(PictureKind::Rgb, 40);
    HostBitmap source;
    std::string error;
    ASSERT_TRUE(testbitmaps::bitmapFromPicture(picture, source, error));
    EXPECT_EQ(save(source, fileName, 4, false), sunras::StatusConversionRefused);
    EXPECT_EQ(source.refusal.reason, sunras::ConversionRefusal::Reason::TooManyColors);
    EXPECT_EQ(source.refusal.depthThatWouldHold, 8);
    // Opening for reading creates nothing, so a null result means the file does not exist.
    std::FILE *file = std::fopen(fileName.c_str(), "rb");
    EXPECT_EQ(file, nullptr);
    // A failed EXPECT does not end the test, so the file may be open here, and fclose must not be
    // given null.
    if (file != nullptr) std::fclose(file);
}

}  // namespace
