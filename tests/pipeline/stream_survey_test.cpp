// surveyRunLengthStream against the survey of the rows the filter hands
// over for the same file: fill bytes of rows of odd width, runs across rows,
// streams cut short (missing pixels are index 0) or running past the rows,
// and elements cut by the end of the file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/raster_file.h"
#include "pipeline/descriptor.h"
#include "pipeline/raster_header.h"
#include "pipeline/stream_survey.h"

#include <fcntl.h>
#include "support/raster_bytes.h"

namespace {

// surveyRunLengthStream over the file at path, opened and its header read
// as a host's input is; false when either fails.
bool surveyOfStream(const std::string &path, sunras::IndexClassSurvey &survey) {
    sunras::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    sunras::RasterHeaderFields header;
    std::string error;
    // The && chain fixes the order: a failed open leaves get() negative and stops before the
    // header is read, and the survey runs only with a header that was filled in.
    return file.get() >= 0 && sunras::readRasterHeader({file.get()}, header, error) &&
           sunras::surveyRunLengthStream({file.get()}, header, survey);
}

using sunras::PictureKind;
using testbytes::concat;
using testbytes::header;
using testbytes::HeaderFields;

// mkstemp replaces the six X in name's own buffer, so the returned string is the path of the file
// it created. Nothing here deletes that file; the caller removes it.
std::string writeTemporary(const std::vector<uint8_t> &bytes) {
    std::string name = testing::TempDir() + "stream-survey-XXXXXX";
    int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return name;
}

// Color maps of four entries, as planes of reds, greens, blues: black,
// white, gray, red; and red, white, gray, gray (index 0 colored).
const std::vector<uint8_t> BlackFirst = {0, 255, 128, 255, 0, 255, 128, 0, 0, 255, 128, 0};
// Entry i is made of bytes i, 4 + i and 8 + i, so entry 0 is 255, 0, 0. With red at index 0,
// pixels a stream leaves out change the result to Rgb; under BlackFirst they would pass unnoticed
// as gray.
const std::vector<uint8_t> RedFirst = {255, 255, 128, 128, 0, 255, 128, 128, 0, 255, 128, 128};

struct SurveyCase {
    const char *name;
    uint32_t width, height;
    const std::vector<uint8_t> *map;
    std::vector<uint8_t> stream;
    // Without a kind, the case checks only that both surveys agree.
    std::optional<PictureKind> kind;  // nothing: only as the rows say
};

// The survey of the rows as the filter hands them over, every row.
sunras::IndexClassSurvey surveyOfRows(const std::string &path, sunras::IndexColors &colors) {
    // The checks here are EXPECT because ASSERT needs a function returning void.
    sunras::IndexClassSurvey survey;
    FileInfoRecord info{};
    std::string error;
    int32_t probed = StatusSuccess;
    EXPECT_TRUE(sunras::probeRasterFile(path, info, error, probed)) << error;
    int32_t status = sunras::streamRasterRows(
        path, info, [&](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) {
            // The color map is known only once a bitmap descriptor arrives, so it is set at row 0,
            // before the first feed. The survey keeps a pointer to the caller's colors, which must
            // therefore outlive the returned survey.
            if (y == 0) {
                colors = sunras::indexColorsOf(sunras::layoutOf(bitmap));
                survey.colors = &colors;
            }
            // Feeding width bytes, not the stored row length, keeps the fill byte of an odd row
            // out of the survey.
            survey.feed(row, static_cast<uint32_t>(bitmap.width));
            return int32_t{StatusSuccess};
        });
    EXPECT_EQ(status, StatusSuccess);
    return survey;
}

TEST(StreamSurvey, AgreesWithTheRowsTheFilterHandsOver) {
    // In the streams, 0x80 n v stands for n + 1 copies of v, and 0x80 0 for a single 0x80; other
    // bytes stand for themselves. Rows are padded to an even length. At width 3 a row takes 4
    // bytes, so in 0 1 2 0x80 1 3 the run gives two 3s: one is the fill byte of row 0, the other
    // the first pixel of row 1, hence Rgb. At width 5, runs of 8 and 10 fill the three rows of 6
    // exactly.
    const SurveyCase cases[] = {
        {"literal pixels, gray only",
         4,
         2,
         &BlackFirst,
         {0, 1, 2, 2, 1, 1, 0, 0},
         PictureKind::Gray},
        {"literal pixels with a color",
         4,
         2,
         &BlackFirst,
         {0, 1, 2, 2, 1, 3, 0, 0},
         PictureKind::Rgb},
        {"a color only in the fill bytes of odd rows",
         3,
         2,
         &BlackFirst,
         {0, 1, 2, 3, 0, 1, 2, 3},
         PictureKind::Gray},
        {"a color in the pixel after a fill byte",
         3,
         2,
         &BlackFirst,
         {0, 1, 2, 3, 3, 1, 2, 0},
         PictureKind::Rgb},
        {"a run from a fill byte into the next row",
         3,
         2,
         &BlackFirst,
         {0, 1, 2, 0x80, 1, 3, 1, 2, 0},
         PictureKind::Rgb},
        {"runs of gray across rows",
         5,
         3,
         &BlackFirst,
         {0x80, 7, 2, 0x80, 9, 1},
         PictureKind::Gray},
        {"width 1: every other byte a fill byte",
         1,
         4,
         &BlackFirst,
         {1, 3, 2, 3, 0, 3, 1, 3},
         PictureKind::Gray},
        {"a stream cut short: the rest is index 0",
         4,
         2,
         &RedFirst,
         {1, 1, 1, 1},
         PictureKind::Rgb},
        {"the same stream complete", 4, 2, &RedFirst, {1, 1, 1, 1, 2, 2, 2, 2}, PictureKind::Gray},
        {"no pixel data at all", 4, 2, &RedFirst, {}, PictureKind::Rgb},
        {"bytes past the rows are no pixels",
         4,
         1,
         &BlackFirst,
         {1, 1, 1, 1, 3, 3, 0x80, 5, 3},
         PictureKind::Gray},
        {"a run past the rows counts for its pixels",
         4,
         1,
         &BlackFirst,
         {1, 1, 0x80, 200, 3},
         PictureKind::Rgb},
        {"an escaped 0x80", 4, 1, &BlackFirst, {1, 0x80, 0, 1, 1}, std::nullopt},
        {"a lone escape at the end", 4, 1, &BlackFirst, {1, 1, 1, 0x80}, std::nullopt},
        {"a count at the end: copies of 0", 4, 1, &RedFirst, {1, 0x80, 1}, PictureKind::Rgb},
    };
    for (const SurveyCase &c : cases) {
        // The length is that of the encoded stream, so a short or overlong stream is still
        // described truthfully by its header.
        HeaderFields fields{.width = c.width,
                            .height = c.height,
                            .depth = 8,
                            .length = static_cast<uint32_t>(c.stream.size()),
                            .type = 2,
                            .mapType = 1,
                            .mapLength = static_cast<uint32_t>(c.map->size())};
        const std::string path = writeTemporary(concat({header(fields), *c.map, c.stream}));
        sunras::IndexColors colors;
        sunras::IndexClassSurvey rows = surveyOfRows(path, colors);
        sunras::IndexClassSurvey stream;
        // surveyOfRows must run first: it fills the colors that both surveys classify by.
        stream.colors = &colors;
        ASSERT_TRUE(surveyOfStream(path, stream)) << c.name;
        EXPECT_EQ(sunras::kindFromSurvey(stream), sunras::kindFromSurvey(rows)) << c.name;
        // A color ends the survey early; without one, every class is seen.
        if (!rows.settled()) {
            EXPECT_EQ(stream.seen, rows.seen) << c.name;
        }
        // Agreement alone would also pass if both paths made the same mistake, so the expected
        // kind is checked separately.
        if (c.kind) {
            EXPECT_EQ(sunras::kindFromSurvey(stream), *c.kind) << c.name;
        }
        std::remove(path.c_str());
    }
}

TEST(StreamSurvey, RefusesWhatIsNoEightBitRunLengthFile) {
    sunras::IndexColors colors;
    sunras::IndexClassSurvey survey;
    survey.colors = &colors;
    HeaderFields plain{.width = 4, .height = 1, .depth = 8, .length = 4};
    // The run 0x80 11 0 expands to 12 bytes, exactly one row of 4 pixels at 3 bytes, so the depth
    // is what sets this file apart.
    HeaderFields deep{.width = 4, .height = 1, .depth = 24, .length = 12, .type = 2};
    for (const std::vector<uint8_t> &file :
         {concat({header(plain), {1, 1, 1, 1}}), concat({header(deep), {0x80, 11, 0}}),
          std::vector<uint8_t>{0x59, 0xA6}}) {
        const std::string path = writeTemporary(file);
        EXPECT_FALSE(surveyOfStream(path, survey));
        // One survey serves all the files, so a class recorded by any refused file would still
        // show here.
        EXPECT_EQ(survey.seen, 0u) << "left as it was";
        std::remove(path.c_str());
    }
    // A missing file fails at the open, before any header is read.
    EXPECT_FALSE(surveyOfStream(testing::TempDir() + "no-such-file", survey));
}

}  // namespace
