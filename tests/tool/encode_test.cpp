// sunras encode, which reads its input a row at a time as the save asks:
// every kind of picture, from every file format that holds it, gives the
// same file as a save from the whole picture in memory; deep samples are
// rounded with a warning, or refused with strict.
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "pipeline/conversion.h"
#include "pipeline/pipeline.h"
#include "image_io.h"
#include "image_reader.h"
#include "support/picture_bitmap.h"
#include "support/whole_images.h"
#include "support/pictures.h"
#include "raster/filter.h"

namespace {

using sunras::ImageFormat;
using sunras::Picture;
using sunras::PictureKind;

// Runs the encode command on small picture files and compares the raster it writes, byte for byte,
// with a reference. The helpers here write the input files and read results back; the reference is
// either a save of the whole picture from memory or a second encode of an equivalent file. The
// deep-sample tests look instead at the exit status, the text on stderr and the samples the reader
// gives. Names carry the process id, so parallel test processes do not share files, but cases
// within a test reuse the same names and overwrite each other's files.
std::string temporaryName(const std::string &what) {
    return ::testing::TempDir() + "sunras-encode-" + std::to_string(::getpid()) + "-" + what;
}

// A file that cannot be opened gives an empty vector, just as an empty file does. The strict case
// relies on this to see that no output was left.
std::vector<uint8_t> contentOf(const std::string &fileName) {
    std::ifstream in(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string &fileName, const std::vector<uint8_t> &bytes) {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the function returns.
    std::ofstream(fileName, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Wraps the stream writer of the same name with opening and closing by name. The message in error
// is dropped; callers see only success or failure.
bool writeImage(const Picture &picture, ImageFormat format, const std::string &fileName) {
    std::FILE *file = std::fopen(fileName.c_str(), "wb");
    std::string error;
    bool ok = file != nullptr && testimages::writeImage(file, picture, format, error);
    if (file != nullptr) std::fclose(file);
    return ok;
}

// The file a save of the whole picture in memory writes.
std::vector<uint8_t> wholePictureSave(const Picture &picture, int32_t depth, bool runLength,
                                      const std::string &fileName) {
    // Each failure below returns an empty vector, so callers assert that the result is not empty
    // before comparing. Without that check, a failed reference and a missing output would compare
    // equal.
    sunras::HostBitmap source;
    std::string error;
    if (!testbitmaps::bitmapFromPicture(picture, source, error)) return {};
    SaveRequest request =
        sunras::saveRequest(fileName.c_str(), source.descriptor, depth, runLength);
    if (fltSave(&request) != StatusSuccess) return {};
    return contentOf(fileName);
}

// A PNG of gray or RGB samples at bitDepth 8 or 16 (samples given as 16-bit
// values), interlaced or not, through libpng.
bool writeTestPng(const std::string &fileName, uint32_t width, uint32_t height, int colorType,
                  int bitDepth, bool interlaced, const std::vector<uint16_t> &samples) {
    // Any color type other than RGB is laid out as one channel.
    const uint32_t channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    // A 3 x 1 gray row at 16 bits takes 3 * 1 * 2 = 6 bytes.
    const size_t rowBytes = size_t{width} * channels * (bitDepth == 16 ? 2 : 1);
    std::vector<uint8_t> bytes(rowBytes * height);
    // The sample count must fit the dimensions exactly: 21 x 9 RGB at 8 bits needs 567 samples.
    // This is checked before the file is created, so a mismatch leaves nothing behind.
    if (samples.size() * (bitDepth == 16 ? 2 : 1) != bytes.size()) return false;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bitDepth == 16) {
            // PNG stores 16-bit samples high byte first, so 300 (0x012C) becomes 0x01, 0x2C on any
            // host.
            bytes[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(samples[i]);
        } else {
            bytes[i] = static_cast<uint8_t>(samples[i]);
        }
    }
    // png_write_image takes a pointer to every row at once, since an interlaced picture is written
    // in several passes over the same rows.
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = bytes.data() + y * rowBytes;
    std::FILE *file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given above, libpng reports errors by jumping back here. The vectors
    // are built before this point, so the jump skips no destructor, and the plain return releases
    // them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

// One picture to build, the file format that carries it into encode and the depth to ask for. The
// colors count goes to testpictures::make.
struct StreamCase {
    PictureKind kind;
    uint32_t colors;
    ImageFormat format;
    int32_t depth;  // 0: the picture's natural depth
};

TEST(StreamedEncode, GivesTheFileAWholePictureSaveGives) {
    const StreamCase cases[] = {
        {PictureKind::Bilevel, 2, ImageFormat::Pbm, 0},
        {PictureKind::Bilevel, 2, ImageFormat::Pbm, 8},
        {PictureKind::Bilevel, 2, ImageFormat::Png, 0},
        {PictureKind::Bilevel, 2, ImageFormat::Pam, 24},
        {PictureKind::Gray, 16, ImageFormat::Pgm, 4},
        {PictureKind::Gray, 90, ImageFormat::Pgm, 0},
        {PictureKind::Gray, 90, ImageFormat::Png, 32},
        {PictureKind::Gray, 2, ImageFormat::Pgm, 1},
        {PictureKind::Rgb, 2, ImageFormat::Ppm, 1},
        {PictureKind::Rgb, 15, ImageFormat::Ppm, 4},
        {PictureKind::Rgb, 200, ImageFormat::Ppm, 8},
        {PictureKind::Rgb, 200, ImageFormat::Png, 8},
        {PictureKind::Rgb, 300, ImageFormat::Ppm, 0},
        {PictureKind::Rgb, 300, ImageFormat::Pam, 32},
        {PictureKind::Rgba, 70, ImageFormat::Pam, 0},
        {PictureKind::Rgba, 70, ImageFormat::Png, 32},
    };
    const std::string input = temporaryName("input");
    const std::string output = temporaryName("out.ras");
    const std::string whole = temporaryName("whole.ras");
    for (const StreamCase &c : cases) {
        for (bool runLength : {false, true}) {
            // Widths 13 and 14: rows with and without a fill byte.
            for (uint32_t width : {13u, 14u}) {
                SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " colors " +
                             std::to_string(c.colors) + " format " +
                             std::to_string(static_cast<int>(c.format)) + " depth " +
                             std::to_string(c.depth) + (runLength ? " rle" : "") + " width " +
                             std::to_string(width));
                Picture picture = testpictures::make(c.kind, c.colors, width, 30);
                ASSERT_TRUE(writeImage(picture, c.format, input));
                Picture read;
                std::string error;
                // The reference starts from the file as read back, not from the picture made
                // above, so both saves see the same kind and samples whatever the format did to
                // them.
                ASSERT_TRUE(testimages::readImage(contentOf(input), read, error)) << error;
                // The reference needs a definite depth, so 0 is resolved here from the picture
                // that was read.
                const int32_t depth =
                    c.depth != 0 ? c.depth : sunras::naturalDepth(read.kind, read.palette.size());
                std::vector<uint8_t> expected = wholePictureSave(read, depth, runLength, whole);
                ASSERT_FALSE(expected.empty());

                sunras::EncodeOptions options;
                // For 0 the option stays unset, so encode has to pick the depth itself, and the
                // comparison below shows whether it picks the natural one.
                if (c.depth != 0) options.depth = c.depth;
                options.runLength = runLength;
                ASSERT_EQ(sunras::runEncode(input, output, options), 0);
                EXPECT_EQ(contentOf(output), expected);
            }
        }
    }
    for (const std::string &name : {input, output, whole}) std::remove(name.c_str());
}

// Pictures larger than the reader's input buffer, whose rows straddle its
// refills, from a file and from a FIFO.
TEST(StreamedEncode, RowsAcrossInputBufferRefills) {
    const std::string input = temporaryName("large");
    const std::string output = temporaryName("large.ras");
    const std::string whole = temporaryName("large-whole.ras");
    struct Case {
        PictureKind kind;
        uint32_t colors;
        ImageFormat format;
        int32_t depth;
    } cases[] = {
        {PictureKind::Rgb, 5000, ImageFormat::Ppm, 24},
        {PictureKind::Rgb, 200, ImageFormat::Ppm, 8},
        {PictureKind::Gray, 256, ImageFormat::Pgm, 8},
        {PictureKind::Rgba, 300, ImageFormat::Pam, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " depth " +
                     std::to_string(c.depth));
        // At 1001 x 700 the RGB samples alone take 1001 * 3 * 700 = 2,102,100 bytes, in rows of
        // 3003 bytes, a length that does not divide a power-of-two block evenly.
        Picture picture = testpictures::make(c.kind, c.colors, 1001, 700);
        ASSERT_TRUE(writeImage(picture, c.format, input));
        std::vector<uint8_t> expected = wholePictureSave(picture, c.depth, false, whole);
        ASSERT_FALSE(expected.empty());
        sunras::EncodeOptions options;
        options.depth = c.depth;
        ASSERT_EQ(sunras::runEncode(input, output, options), 0);
        EXPECT_EQ(contentOf(output), expected);

        // The same bytes through a FIFO, which cannot be read twice.
        const std::string fifo = temporaryName("fifo");
        // mkfifo fails if the name exists, so a leftover from an earlier run is cleared first.
        std::remove(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until a reader opens it, and the other way round, so
        // the two ends need separate threads.
        std::thread writer([&] {
            std::vector<uint8_t> bytes = contentOf(input);
            std::ofstream(fifo, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        });
        // Removes the result of the run on the regular file; otherwise the comparison below could
        // pass on old bytes.
        std::remove(output.c_str());
        // This must not be an ASSERT: leaving the test before the join would destroy a joinable
        // thread, which ends the process.
        EXPECT_EQ(sunras::runEncode(fifo, output, options), 0);
        writer.join();
        EXPECT_EQ(contentOf(output), expected);
        std::remove(fifo.c_str());
    }
    for (const std::string &name : {input, output, whole}) std::remove(name.c_str());
}

// Encodes the same samples from a plain and an Adam7 PNG and expects equal rasters. Row 0 of an
// interlaced picture is complete only after the sixth pass, so its rows cannot simply be taken in
// file order. With 21 x 9 pixels, none of the seven passes is empty.
TEST(StreamedEncode, InterlacedPngGivesThePicture) {
    const std::string plain = temporaryName("plain.png");
    const std::string interlaced = temporaryName("interlaced.png");
    const std::string a = temporaryName("a.ras"), b = temporaryName("b.ras");
    std::vector<uint16_t> samples;
    // The remainder stays at 250 or below, so each value fits 8 bits, and neighboring samples
    // differ: 0, 37, 74 and so on.
    for (uint32_t i = 0; i < 21 * 9 * 3; ++i)
        samples.push_back(static_cast<uint16_t>(i * 37 % 251));
    ASSERT_TRUE(writeTestPng(plain, 21, 9, PNG_COLOR_TYPE_RGB, 8, false, samples));
    ASSERT_TRUE(writeTestPng(interlaced, 21, 9, PNG_COLOR_TYPE_RGB, 8, true, samples));
    for (bool runLength : {false, true}) {
        sunras::EncodeOptions options;
        options.runLength = runLength;
        ASSERT_EQ(sunras::runEncode(plain, a, options), 0);
        ASSERT_EQ(sunras::runEncode(interlaced, b, options), 0);
        EXPECT_EQ(contentOf(a), contentOf(b));
    }
    for (const std::string &name : {plain, interlaced, a, b}) std::remove(name.c_str());
}

// Deep samples: rounded to 8 bits, a warning when any changed, refused
// with strict.
TEST(StreamedEncode, DeepSamplesAreRoundedWithAWarning) {
    // The input's form and samples, with what reading them at 8 bits must give.
    struct Case {
        const char *name;
        bool png;
        uint32_t maxValue;
        std::vector<uint16_t> samples;  // a 3 x 1 gray picture
        // Expected values are sample * 255 / maxValue, rounded to nearest. For 65535 that is a
        // division by 257: 128 gives 0.498, so 0; 129 gives 0.502, so 1; 0x1234 (4660) gives
        // 18.13, so 18.
        std::vector<uint8_t> eight;
        // True when some sample has no exact 8-bit equivalent. Maxval 15 scales by exactly 17, so
        // 7 becomes 119 and nothing counts as changed, while 3 of 1023 gives 0.75 and does.
        bool changed;
    } cases[] = {
        {"16-bit PGM, multiples of 257", false, 65535, {0, 257 * 9, 65535}, {0, 9, 255}, false},
        {"16-bit PGM, rounded", false, 65535, {128, 129, 0x1234}, {0, 1, 18}, true},
        {"PGM maxval 1023", false, 1023, {0, 3, 1023}, {0, 1, 255}, true},
        {"PGM maxval 15 widens exactly", false, 15, {0, 7, 15}, {0, 119, 255}, false},
        {"16-bit PNG, multiples of 257", true, 65535, {257, 514, 65535}, {1, 2, 255}, false},
        {"16-bit PNG, rounded", true, 65535, {1, 300, 65534}, {0, 1, 255}, true},
    };
    const std::string input = temporaryName("deep");
    const std::string output = temporaryName("deep.ras");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.png) {
            ASSERT_TRUE(writeTestPng(input, 3, 1, PNG_COLOR_TYPE_GRAY, 16, false, c.samples));
        } else {
            std::string file = "P5 3 1 " + std::to_string(c.maxValue) + "\n";
            for (uint16_t v : c.samples) {
                // PNM uses two bytes per sample, high byte first, once maxval exceeds 255. Maxval
                // 1023 therefore writes 3 as 0x00, 0x03, and maxval 15 writes one byte.
                if (c.maxValue > 255) file.push_back(static_cast<char>(v >> 8));
                file.push_back(static_cast<char>(v));
            }
            writeFile(input, {file.begin(), file.end()});
        }
        for (bool strict : {false, true}) {
            // The run without strict comes first and leaves an output, which must be gone before
            // the strict run can show that a refusal writes none.
            std::remove(output.c_str());
            sunras::EncodeOptions options;
            options.strict = strict;
            ::testing::internal::CaptureStderr();
            int status = sunras::runEncode(input, output, options);
            // The capture ends before any check, so neither a failed assertion nor the continue
            // leaves stderr redirected.
            std::string said = ::testing::internal::GetCapturedStderr();
            if (strict && c.changed) {
                EXPECT_EQ(status, 1);
                EXPECT_NE(said.find("--strict"), std::string::npos) << said;
                EXPECT_TRUE(contentOf(output).empty());
                continue;
            }
            ASSERT_EQ(status, 0) << said;
            // The warning must appear exactly when a sample changed. A strict run that gets this
            // far changed nothing, so it must stay silent as well.
            EXPECT_EQ(said.find("warning") != std::string::npos, c.changed) << said;
            Picture read;
            std::string error;
            // Looks at the rounded values directly through the reader, with default options and so
            // without strict.
            ASSERT_TRUE(testimages::readImage(contentOf(input), read, error)) << error;
            EXPECT_EQ(read.samples, c.eight);
        }
        // quiet: no warning.
        sunras::EncodeOptions quiet;
        quiet.quiet = true;
        ::testing::internal::CaptureStderr();
        // Runs for the changed cases too, where stderr must be completely empty and the status
        // still 0.
        EXPECT_EQ(sunras::runEncode(input, output, quiet), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
}

// The reader's own refusal with strict, before any save.
TEST(StreamedEncode, StrictReaderRefusesTheFirstChangedSample) {
    // The samples are 0x0101 = 257, exactly 1 at 8 bits, and 0x1234 = 4660, which is not a
    // multiple of 257. Only the second one forces a refusal.
    std::string file = std::string("P5 2 1 65535\n") + std::string("\x01\x01\x12\x34", 4);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    sunras::ByteSource source(bytes);
    std::string error;
    auto reader = sunras::openImageReader(source, sunras::ReadOptions{true}, error);
    // Opening succeeds even with strict; the refusal comes from readRow, once the samples
    // themselves are read.
    ASSERT_NE(reader, nullptr) << error;
    uint8_t row[2];
    EXPECT_FALSE(reader->readRow(row, error));
    EXPECT_NE(error.find("16-bit samples"), std::string::npos) << error;
}

}  // namespace
