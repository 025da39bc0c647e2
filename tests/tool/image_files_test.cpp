// PNG, PNM and PAM files as the tool reads and writes them.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_io.h"
#include "image_reader.h"
#include "support/whole_images.h"
#include "support/pictures.h"

namespace {

using sunras::ImageFormat;
using sunras::Picture;
using sunras::PictureKind;

// Copies char by char over the string's whole length, so zero bytes inside a raster are kept and
// chars above 0x7F come out as 128 to 255.
std::vector<uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

// One PNM or PAM file held in memory and the Picture it must read as. The expected samples are one
// a pixel for Bilevel and Gray, three for Rgb and four for Rgba, with no padding between rows.
struct PnmCase {
    const char *name;
    // A std::string and not a char pointer, because a binary raster may hold zero bytes. Such
    // rasters are built with an explicit length: without it the literal would end at its first
    // \x00 and the file would be too short.
    std::string file;
    PictureKind kind;
    uint32_t width, height;
    std::vector<uint8_t> samples;
};

// Bilevel samples are 0 for black and 255 for white, while a set bit in P1 and P4 is black: 0xA5
// is 10100101 and reads 0 255 0 255 255 0 255 0, then the top bit of 0x80 gives the ninth pixel.
// Sixteen-bit samples come high byte first and are divided by 257 with rounding: 0x1234 is 4660
// and gives 18, 0x0080 is 128 and gives 0, 0x0081 is 129 and gives 1. With maxval 1023 a 3 becomes
// 0.75, so 1.
const PnmCase pnmCases[] = {
    {"P1 digits with and without spaces",
     "P1\n# comment\n3 2\n1 0 1\n010",
     PictureKind::Bilevel,
     3,
     2,
     {0, 255, 0, 255, 0, 255}},
    {"P4 packed high bit first",
     std::string("P4 9 1\n") + "\xA5\x80",
     PictureKind::Bilevel,
     9,
     1,
     {0, 255, 0, 255, 255, 0, 255, 0, 0}},
    {"P2 maxval 15 scaled", "P2 2 1 15 0 15", PictureKind::Gray, 2, 1, {0, 255}},
    {"P5 maxval 255",
     std::string("P5 3 1 255\n") + std::string("\x00\x80\xFF", 3),
     PictureKind::Gray,
     3,
     1,
     {0, 128, 255}},
    {"P5 16-bit samples that 8 bits hold",
     std::string("P5 2 1 65535\n") + "\x80\x80\xFF\xFF",
     PictureKind::Gray,
     2,
     1,
     {128, 255}},
    {"P5 16-bit samples rounded to 8 bits",
     std::string("P5 3 1 65535\n") + std::string("\x12\x34\x00\x80\x00\x81", 6),
     PictureKind::Gray,
     3,
     1,
     {18, 0, 1}},
    {"P2 maxval 1023 rounded", "P2 3 1 1023 0 3 1023", PictureKind::Gray, 3, 1, {0, 1, 255}},
    {"P3 comments between numbers",
     "P3 1 1 # size\n255 10 # red\n 20 30",
     PictureKind::Rgb,
     1,
     1,
     {10, 20, 30}},
    {"P6",
     std::string("P6\n1 2\n255\n") + "\x01\x02\x03\x04\x05\x06",
     PictureKind::Rgb,
     1,
     2,
     {1, 2, 3, 4, 5, 6}},
    {"P7 BLACKANDWHITE is 0 black",
     std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n") +
         std::string("\x00\x01", 2),
     PictureKind::Bilevel,
     2,
     1,
     {0, 255}},
    {"P7 GRAYSCALE_ALPHA gives RGBA",
     std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
         "\x40\x7F",
     PictureKind::Rgba,
     1,
     1,
     {0x40, 0x40, 0x40, 0x7F}},
    {"P7 RGB_ALPHA",
     std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
         "\x01\x02\x03\x04",
     PictureKind::Rgba,
     1,
     1,
     {1, 2, 3, 4}},
};

TEST(PnmRead, Variants) {
    for (const PnmCase &c : pnmCases) {
        // Fresh for each case, so that nothing read from the case before can satisfy the checks
        // below.
        Picture picture;
        std::string error;
        ASSERT_TRUE(testimages::readImage(bytesOf(c.file), picture, error))
            << c.name << ": " << error;
        EXPECT_EQ(picture.kind, c.kind) << c.name;
        EXPECT_EQ(picture.width, c.width) << c.name;
        EXPECT_EQ(picture.height, c.height) << c.name;
        // Comparing the vectors compares their lengths too: the 9 pixels of the P4 case must give
        // 9 samples, not the 16 bits its two bytes hold.
        EXPECT_EQ(picture.samples, c.samples) << c.name;
    }
}

// Each file breaks one rule, and the message must name that rule: a refusal for another reason
// fails the test. The P6 case, for example, needs 2 x 2 x 3 = 12 sample bytes and has two.
TEST(PnmRead, RefusesWhatItCannotReadExactly) {
    struct Case {
        const char *name;
        std::string file;
        // A fragment of the expected message, not the whole of it.
        const char *error;
    } cases[] = {
        {"not an image", "hello", "not a PNG, PNM or PAM file"},
        {"cut short", std::string("P6 2 2 255\n") + "\x01\x02", "cut short"},
        {"sample above maxval", "P2 1 1 10 11", "above its maxval"},
        {"no size", "P5 # nothing", "header is incomplete"},
        {"zero width", "P5 0 1 255\n", "at least one pixel a side"},
        {"wider than a raster file", "P5 70000 1 255\n",
         "a picture 70000 pixels wide cannot be saved: a raster file holds at most 65535 pixels"},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", "incomplete"},
        {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "depths 1 to 4"},
    };
    for (const Case &c : cases) {
        Picture picture;
        std::string error;
        EXPECT_FALSE(testimages::readImage(bytesOf(c.file), picture, error)) << c.name;
        // An empty error fails here as well, since none of the fragments is empty.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

// Writes picture in format to memory and reads it back.
bool writeAndRead(const Picture &picture, ImageFormat format, Picture &back, std::string &error) {
    // The stream is open for both writing and reading, and its file disappears when it is closed,
    // so there is no name to choose or remove.
    std::FILE *file = std::tmpfile();
    if (file == nullptr) return false;
    bool ok = testimages::writeImage(file, picture, format, error);
    // The file began empty, so the position after writing is the number of bytes written.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
    // A stream that was written to must be repositioned or flushed before it is read; this does
    // both and goes back to the first byte.
    std::rewind(file);
    // A refused write skips the read, and error keeps the writer's reason for the caller.
    ok = ok && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    return ok && testimages::readImage(bytes, back, error);
}

// Sends each kind through the formats able to carry it. Where a format has no such kind, the
// picture comes back as a wider one with the same colors: Bilevel through PGM as Gray, Gray and
// Palette through PPM as Rgb.
TEST(ImageFiles, EveryKindSurvivesEveryFormatThatHoldsIt) {
    struct Case {
        PictureKind kind;
        uint32_t colors;
        ImageFormat format;
        PictureKind readAs;
    } cases[] = {
        {PictureKind::Bilevel, 2, ImageFormat::Png, PictureKind::Bilevel},
        {PictureKind::Bilevel, 2, ImageFormat::Pbm, PictureKind::Bilevel},
        {PictureKind::Bilevel, 2, ImageFormat::Pnm, PictureKind::Bilevel},
        {PictureKind::Bilevel, 2, ImageFormat::Pam, PictureKind::Bilevel},
        {PictureKind::Bilevel, 2, ImageFormat::Pgm, PictureKind::Gray},
        {PictureKind::Gray, 50, ImageFormat::Png, PictureKind::Gray},
        {PictureKind::Gray, 50, ImageFormat::Pgm, PictureKind::Gray},
        {PictureKind::Gray, 50, ImageFormat::Pnm, PictureKind::Gray},
        {PictureKind::Gray, 50, ImageFormat::Pam, PictureKind::Gray},
        {PictureKind::Gray, 50, ImageFormat::Ppm, PictureKind::Rgb},
        {PictureKind::Palette, 30, ImageFormat::Png, PictureKind::Palette},
        {PictureKind::Palette, 30, ImageFormat::Ppm, PictureKind::Rgb},
        {PictureKind::Rgb, 60, ImageFormat::Png, PictureKind::Rgb},
        {PictureKind::Rgb, 60, ImageFormat::Ppm, PictureKind::Rgb},
        {PictureKind::Rgb, 60, ImageFormat::Pnm, PictureKind::Rgb},
        {PictureKind::Rgb, 60, ImageFormat::Pam, PictureKind::Rgb},
        {PictureKind::Rgba, 60, ImageFormat::Png, PictureKind::Rgba},
        {PictureKind::Rgba, 60, ImageFormat::Pam, PictureKind::Rgba},
    };
    for (const Case &c : cases) {
        // Eleven pixels at one bit each take two bytes with five bits left over, so the packed
        // formats are tried with a partly filled last byte.
        Picture picture = testpictures::make(c.kind, c.colors, 11, 3);
        Picture back;
        std::string error;
        ASSERT_TRUE(writeAndRead(picture, c.format, back, error)) << error;
        EXPECT_EQ(back.kind, c.readAs)
            << static_cast<int>(c.kind) << " as " << static_cast<int>(c.format);
        // The two pictures may differ in kind, as Gray against Rgb does, so an empty answer means
        // equal colors and not equal sample vectors.
        EXPECT_EQ(testpictures::firstDifference(picture, back), "")
            << static_cast<int>(c.kind) << " as " << static_cast<int>(c.format);
    }
}

// A palette as an indexed PNG of the fewest bits a pixel that hold its
// entries: read back, the same entries in the same order and the same
// indexes, at every width that leaves the last byte partly filled.
TEST(ImageFiles, PalettesAsIndexedPngOfTheirBits) {
    // The counts sit on both sides of the limits of each depth: 2 entries fit one bit, 3 and 4
    // need two, 5 and 16 need four, 17 and more need eight.
    for (uint32_t entries : {1u, 2u, 3u, 4u, 5u, 16u, 17u, 200u, 256u}) {
        // At one bit a pixel, width 8 fills a byte exactly and width 9 begins a second one.
        for (uint32_t width = 1; width <= 9; ++width) {
            Picture picture = testpictures::make(PictureKind::Palette, entries, width, 3);
            picture.palette.resize(entries);
            // The first component, 255 - i, differs for each i up to 255, so no two entries are
            // equal and a swapped or merged entry shows. The other two wrap at 256: i = 37 gives
            // 259, stored as 3.
            for (uint32_t i = 0; i < entries; ++i)
                picture.palette[i] = {static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7),
                                      static_cast<uint8_t>(i * 3)};
            // The remainder keeps each index inside the palette; with 4 entries the run is 3, 0,
            // 1, 2, 3. Small pictures leave many entries unused, and those must come back too.
            for (size_t i = 0; i < picture.samples.size(); ++i)
                picture.samples[i] = static_cast<uint8_t>((i * 5 + 3) % entries);
            Picture back;
            std::string error;
            ASSERT_TRUE(writeAndRead(picture, ImageFormat::Png, back, error)) << error;
            EXPECT_EQ(back.kind, PictureKind::Palette) << entries;
            EXPECT_EQ(back.palette, picture.palette) << entries << " entries, width " << width;
            // Compares the indexes themselves: the same colors under other indexes would not pass.
            EXPECT_EQ(back.samples, picture.samples) << entries << " entries, width " << width;
        }
    }
}

TEST(ImageFiles, PbmAndPgmRefusePicturesTheyCannotHold) {
    Picture gray = testpictures::make(PictureKind::Gray, 50);
    Picture color = testpictures::make(PictureKind::Rgb, 50);
    Picture back;
    // Shared by the writes below; each looks for different words, so text left by the first
    // refusal cannot satisfy the second.
    std::string error;
    EXPECT_FALSE(writeAndRead(gray, ImageFormat::Pbm, back, error));
    EXPECT_NE(error.find("not black and white"), std::string::npos) << error;
    EXPECT_FALSE(writeAndRead(color, ImageFormat::Pgm, back, error));
    EXPECT_NE(error.find("write PPM, PAM or PNG"), std::string::npos) << error;
    // A color picture that happens to be black and white fits PBM.
    Picture bw = testpictures::make(PictureKind::Rgb, 1);
    // Each channel of each pixel becomes 255, so the picture is plain white while its kind stays
    // Rgb. PBM must therefore go by the colors and not by the kind.
    std::fill(bw.samples.begin(), bw.samples.end(), 255);
    EXPECT_TRUE(writeAndRead(bw, ImageFormat::Pbm, back, error)) << error;
}

TEST(ImageFiles, FormatsByNameAndExtension) {
    EXPECT_EQ(sunras::formatOfFileName("a/b.PNG"), ImageFormat::Png);
    EXPECT_EQ(sunras::formatOfFileName("x.pam"), ImageFormat::Pam);
    EXPECT_EQ(sunras::formatOfFileName("x.pbm"), ImageFormat::Pbm);
    // The dot belongs to the folder and the file itself has no extension, so there is no format to
    // give.
    EXPECT_EQ(sunras::formatOfFileName("dir.png/file"), std::nullopt);
    EXPECT_EQ(sunras::formatOfFileName("x.ras"), std::nullopt);
    EXPECT_EQ(sunras::formatNamed("ppm"), ImageFormat::Ppm);
}

// A value has an exact 8-bit sample when v * 255 / maxValue is whole: 7 of 15 gives 119, and 257 *
// 9 of 65535 gives 9. 258 of 65535 gives about 1.004, and 4 lies above its maxval of 3, so both
// expect no sample.
TEST(ImageFiles, EightBitSamples) {
    struct Case {
        uint32_t v, maxValue;
        std::optional<uint8_t> expected;
    } cases[] = {
        {0, 1, 0},
        {1, 1, 255},
        {7, 15, 119},
        {255, 255, 255},
        {257 * 9, 65535, 9},
        {258, 65535, std::nullopt},
        {1000, 1023, std::nullopt},
        {4, 3, std::nullopt},
    };
    for (const Case &c : cases) {
        // The reader's table of the file's values, as a PNM of that maxval reads.
        const sunras::SampleScale scale = sunras::sampleScale(c.maxValue);
        // Guards the indexing below. The table must reach past maxval: the last case looks up 4
        // with a maxval of 3.
        ASSERT_LT(c.v, scale.eight.size());
        std::optional<uint8_t> sample;
        // Only a zero flag marks an exact value. A flagged one is not always refused by the
        // reader: PnmRead.Variants expects rounded samples from such files.
        if (scale.flags[c.v] == 0) sample = scale.eight[c.v];
        EXPECT_EQ(sample, c.expected) << c.v << "/" << c.maxValue;
    }
}

}  // namespace
