// Scaled decodes: the rows of a run-length file decoded as they are taken
// against the rows the filter hands over for the same file (streams cut
// short, elements cut by the end of the file, runs across rows, fill bytes,
// maps read and passed over, a handler that stops), and the area average
// of the scaled picture on small pictures whose averages are known.
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/descriptor.h"
#include "pipeline/host_status.h"
#include "pipeline/pipeline.h"
#include "pipeline/raster_file.h"
#include "pipeline/raster_header.h"
#include "pipeline/run_length_rows.h"
#include "support/raster_bytes.h"

namespace {

using sunras::PictureKind;
using testbytes::HeaderFields;

// bytes as a run-length stream: a run element for three or more of one
// value, 0x80 escaped, every other byte as itself.
std::vector<uint8_t> runLength(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> out;
    // The loop has no step of its own: i moves at the end of the body by the bytes just encoded.
    for (size_t i = 0; i < bytes.size();) {
        // A run stops at 256 because the count byte holds n - 1, at most 255. Four bytes of 5
        // become 0x80, 3, 5.
        size_t n = 1;
        while (i + n < bytes.size() && n < 256 && bytes[i + n] == bytes[i]) ++n;
        // A run element takes three bytes, so shorter repeats gain nothing. For a run of 0x80 the
        // count byte is at least 2 and can't be mistaken for the 0 of an escape.
        if (n >= 3) {
            out.insert(out.end(), {0x80, static_cast<uint8_t>(n - 1), bytes[i]});
        } else {
            // Only one byte is written on this path, so a repeat of two is dropped back to one and
            // its second byte takes the next pass: 0x80, 0x80 becomes 0x80, 0, 0x80, 0.
            n = 1;
            if (bytes[i] == 0x80)
                out.insert(out.end(), {0x80, 0});
            else
                out.push_back(bytes[i]);
        }
        i += n;
    }
    return out;
}

std::string writeTemporary(const std::vector<uint8_t> &bytes) {
    std::string name = testing::TempDir() + "scaled-decode-XXXXXX";
    // mkstemp replaces the X's within name itself, so the string returned is the real path. The
    // caller removes the file.
    int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return name;
}

// Every row a load hands over, its bytes as handed, and the bitmap's
// palette and color order at the first row.
struct HandedRows {
    int32_t status = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<PaletteEntry> palette;
    // Stays -1 when a load hands over no row.
    int32_t colorOrder = -1;
};

sunras::RowHandler collect(HandedRows &out, size_t rowBytes, int32_t stopAt) {
    // The handler holds a reference to out, which must outlive the load. Both callers keep it as a
    // local until the load has returned.
    return [&out, rowBytes, stopAt](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) {
        if (y == 0) {
            // Copied entry by entry, so the comparison after the load doesn't depend on the
            // descriptor still being there.
            out.palette.assign(bitmap.palette, bitmap.palette + bitmap.paletteEntryCount);
            out.colorOrder = bitmap.colorOrder;
        }
        // The row is stored before the stop is decided, so the stopping row counts as handed over:
        // stopAt 2 leaves rows 0, 1 and 2. A stopAt of -1 matches no row.
        out.rows.emplace_back(row, row + rowBytes);
        return y == stopAt ? sunras::StatusSeenEnough : int32_t{StatusSuccess};
    };
}

HandedRows byFilter(const std::string &path, size_t rowBytes, int32_t stopAt) {
    HandedRows out;
    FileInfoRecord info{};
    std::string error;
    int32_t probed = 0;
    // The probe fills the info that the load below takes, so it has to run first.
    EXPECT_TRUE(sunras::probeRasterFile(path, info, error, probed)) << error;
    out.status = sunras::streamRasterRows(path, info, collect(out, rowBytes, stopAt));
    return out;
}

// The counterpart of byFilter: the same probe and the same handler, but the file is opened and its
// header read here, because streamRunLengthRows takes them ready made. Any difference between the
// two results then comes from the decode.
HandedRows byStream(const std::string &path, size_t rowBytes, int32_t stopAt) {
    HandedRows out;
    FileInfoRecord info{};
    std::string error;
    int32_t probed = 0;
    EXPECT_TRUE(sunras::probeRasterFile(path, info, error, probed)) << error;
    sunras::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const sunras::InputBytes bytes{file.get()};
    sunras::RasterHeaderFields header;
    EXPECT_TRUE(sunras::readRasterHeader(bytes, header, error)) << error;
    struct stat status {};
    ::fstat(file.get(), &status);
    // The size passed is the file's size on disk, not the length word of the header.
    out.status = sunras::streamRunLengthRows(path, bytes, static_cast<uint64_t>(status.st_size),
                                             header, info, collect(out, rowBytes, stopAt));
    return out;
}

struct StreamCase {
    const char *name;
    uint32_t width, height, depth;
    uint32_t mapType;
    std::vector<uint8_t> map;
    std::vector<uint8_t> stream;
    int32_t stopAt = -1;  // the row whose handler stops the load
};

TEST(RunLengthRows, AreTheRowsTheFilterHandsOver) {
    // Three planes of four entries with equal values, so each map entry is a gray.
    const std::vector<uint8_t> grays = {0, 90, 180, 255, 0, 90, 180, 255, 0, 90, 180, 255};
    // 40 pixels of 3 bytes make rows of 120 bytes, and 37 of them make 4440 bytes before encoding.
    const std::vector<uint8_t> long_ = runLength(testbytes::pattern(3 * 40 * 37, 3));
    // A count byte of 7 means 8 bytes. At width 5 a row takes 6 bytes with its fill byte, so the
    // first run of 8 ends two bytes into the second row. The 1-bit case expands to 9 bytes where
    // five rows of 2 need 10, so its last row ends short as well.
    const StreamCase cases[] = {
        {"plain bytes, 8 bits", 4, 3, 8, 1, grays, testbytes::pattern(12)},
        {"runs across rows, odd width", 5, 3, 8, 1, grays, {0x80, 7, 2, 0x80, 9, 1}},
        {"an escaped 0x80 and a run of one", 3, 2, 8, 0, {}, {0x80, 0, 1, 0x80, 1, 9, 4}},
        {"the stream cut short: zero rows after it", 4, 4, 8, 0, {}, {1, 2, 3, 4, 5}},
        {"a run cut after its count", 4, 2, 8, 0, {}, {1, 2, 0x80, 5}},
        {"a lone escape at the end", 4, 2, 8, 0, {}, {1, 2, 0x80}},
        {"no pixel data", 4, 2, 8, 0, {}, {}},
        {"more data than rows", 2, 1, 8, 0, {}, {1, 2, 3, 4, 0x80, 200, 7}},
        {"1 bit, width 13", 13, 5, 1, 0, {}, {0x80, 3, 0xF0, 0x55, 0xAA, 0x80, 2, 0x0F}},
        {"24 bits, a map passed over", 3, 2, 24, 2, testbytes::pattern(9), testbytes::pattern(20)},
        {"32 bits", 3, 3, 32, 0, {}, runLength(testbytes::pattern(36))},
        {"24 bits, many rows", 40, 37, 24, 0, {}, long_},
        {"the handler stops at row 2", 4, 6, 8, 0, {}, testbytes::pattern(24), 2},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The length word is the size of the encoded stream, not of the rows it expands to, and
        // type 2 marks the file as run-length.
        HeaderFields fields{c.width,
                            c.height,
                            c.depth,
                            static_cast<uint32_t>(c.stream.size()),
                            2,
                            c.mapType,
                            static_cast<uint32_t>(c.map.size())};
        const std::string path = writeTemporary(testbytes::rasterFile(fields, c.map, c.stream));
        // Bits are rounded up to whole bytes, then to an even number: 13 pixels of 1 bit take 2
        // bytes, 5 pixels of 8 bits take 6. The handler copies this many bytes from each row.
        const size_t rowBytes = ((uint64_t{c.width} * c.depth + 7) / 8 + 1) / 2 * 2;
        const HandedRows filter = byFilter(path, rowBytes, c.stopAt);
        const HandedRows stream = byStream(path, rowBytes, c.stopAt);
        EXPECT_EQ(stream.status, filter.status);
        // Compares the number of rows too, and every byte of them, fill bytes included.
        EXPECT_EQ(stream.rows, filter.rows);
        EXPECT_EQ(stream.colorOrder, filter.colorOrder);
        // Must hold before the loop, which indexes both palettes by the size of one.
        ASSERT_EQ(stream.palette.size(), filter.palette.size());
        for (size_t i = 0; i < filter.palette.size(); ++i) {
            EXPECT_EQ(stream.palette[i].red, filter.palette[i].red);
            EXPECT_EQ(stream.palette[i].blue, filter.palette[i].blue);
        }
        std::remove(path.c_str());
    }
}

TEST(RunLengthRows, AShortColorMapFailsAsTheFilterFails) {
    // The header claims a map of 768 bytes, but only 30 follow it.
    HeaderFields fields{4, 2, 8, 8, 2, 1, 768};
    const std::string path =
        writeTemporary(testbytes::rasterFile(fields, testbytes::pattern(30), {}));
    EXPECT_EQ(byStream(path, 4, -1).status, StatusReadFailed);
    EXPECT_EQ(byFilter(path, 4, -1).status, StatusReadFailed);
    std::remove(path.c_str());
}

// The scaled picture a sink receives.
class PictureSink : public sunras::RowSink {
public:
    // The accepted kinds decide what the decode may deliver: the same black and white input is
    // expected as gray or as RGB depending on this set.
    explicit PictureSink(sunras::KindSet accepts) : accepts_(accepts) {}
    sunras::KindSet accepts() const override { return accepts_; }
    bool start(sunras::PictureShape &shape, std::string &) override {
        // The shape is kept because row() needs its row size, so start() has to come first. The
        // 0xCD filling makes a row that never arrives show up, as no expected picture holds that
        // value.
        shape_ = shape;
        samples_.assign(static_cast<size_t>(shape.rowBytes() * shape.height), 0xCD);
        return true;
    }
    bool row(const uint8_t *samples, uint32_t y, std::string &) override {
        // The row lands at the place y gives, so the samples show where each row belongs but not
        // in what order the rows came.
        std::copy(samples, samples + shape_.rowBytes(),
                  samples_.begin() + static_cast<ptrdiff_t>(y * shape_.rowBytes()));
        return true;
    }
    sunras::PictureShape shape_;
    std::vector<uint8_t> samples_;

private:
    sunras::KindSet accepts_;
};

struct ScaleCase {
    const char *name;
    uint32_t width, height, depth;
    std::vector<uint8_t> pixels;  // the file's rows, with fill bytes
    sunras::ScaledSize size;
    sunras::KindSet accepts;
    PictureKind kind;
    std::vector<uint8_t> expected;
};

TEST(ScaledDecode, AveragesTheAreaEachPixelCovers) {
    using sunras::kindBit;
    const sunras::KindSet all = sunras::AllKinds;
    const sunras::KindSet colors = sunras::ColorKinds;
    // Averages round to nearest: (200 + 255 + 50 + 70) / 4 = 143.75 gives 144, and a half black
    // box, 127.5, gives 128. In the 5 x 1 case the last 0 is a fill byte and must not enter the
    // second box, (30 + 40 + 50) / 3 = 40. Red, blue, green and black give 255 / 4 in each
    // channel, so 64. Where alpha is 0 in every pixel, the expected result is opaque RGB with the
    // plain average, (9 + 7) / 2 = 8.
    const ScaleCase cases[] = {
        // Without a map, 8-bit values are gray levels.
        {"gray 4 x 2 to 2 x 1",
         4,
         2,
         8,
         {0, 100, 200, 255, 10, 30, 50, 70},
         {2, 1},
         all,
         PictureKind::Gray,
         {35, 144}},
        {"gray 5 x 1 to 2 x 1: boxes of 2 and 3",
         5,
         1,
         8,
         {10, 20, 30, 40, 50, 0},
         {2, 1},
         all,
         PictureKind::Gray,
         {15, 40}},
        {"gray 2 x 1 grown to 5 x 2: pixels repeated",
         2,
         1,
         8,
         {10, 200},
         {5, 2},
         all,
         PictureKind::Gray,
         {10, 10, 10, 200, 200, 10, 10, 10, 200, 200}},
        // 1 bit without a map: 0 white, 1 black; averaged as gray.
        {"black and white to gray",
         8,
         2,
         1,
         {0xF0, 0, 0x0F, 0},
         {2, 1},
         all,
         PictureKind::Gray,
         {128, 128}},
        {"black and white to RGB when gray is not taken",
         8,
         1,
         1,
         {0xC0, 0},
         {2, 1},
         colors,
         PictureKind::Rgb,
         {128, 128, 128, 255, 255, 255}},
        // 24 bits in blue, green, red order.
        {"RGB 2 x 2 to 1 x 1",
         2,
         2,
         24,
         {0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0},
         {1, 1},
         all,
         PictureKind::Rgb,
         {64, 64, 64}},
        // 32 bits: alpha first, then blue, green, red. A transparent red
        // beside an opaque blue is blue, half transparent.
        {"alpha weighs the colors",
         2,
         1,
         32,
         {0, 0, 0, 200, 255, 255, 0, 0},
         {1, 1},
         all,
         PictureKind::Rgba,
         {0, 0, 255, 128}},
        {"alpha 0 everywhere: black, transparent",
         2,
         1,
         32,
         {0, 9, 9, 9, 0, 7, 7, 7},
         {1, 1},
         all,
         PictureKind::Rgb,
         {8, 8, 8}},
    };
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each picture is stored both ways and must scale to the same samples, whichever way its
        // rows are read.
        for (uint32_t type : {1u, 2u}) {
            SCOPED_TRACE(type == 2 ? "run-length" : "plain");
            const std::vector<uint8_t> data = type == 2 ? runLength(c.pixels) : c.pixels;
            HeaderFields fields{c.width, c.height, c.depth, static_cast<uint32_t>(data.size()),
                                type};
            const std::string path = writeTemporary(testbytes::rasterFile(fields, {}, data));
            sunras::RasterInput input;
            sunras::HostFailure failure;
            // Stops the test on failure, since the decode below works on the opened input.
            ASSERT_TRUE(input.open(path, {}, failure)) << failure.message;
            PictureSink sink(c.accepts);
            const sunras::DecodeOutcome done =
                sunras::decodeRasterScaled(input, sink, c.size, failure);
            ASSERT_EQ(done.result, sunras::DecodeResult::Done) << failure.message;
            EXPECT_EQ(sink.shape_.width, c.size.width);
            EXPECT_EQ(sink.shape_.height, c.size.height);
            // The kind is checked apart from the samples because it says how many bytes make a
            // pixel.
            EXPECT_EQ(sink.shape_.kind, c.kind);
            EXPECT_EQ(sink.samples_, c.expected);
            std::remove(path.c_str());
        }
    }
}

TEST(ScaledDecode, ALongRowOfWhiteIsWhite) {
    // 65535 opaque white pixels in one output pixel: sums past 32 bits.
    const std::vector<uint8_t> pixels(65535 * 4, 255);
    // The 262140 equal bytes become 1023 runs of 256 and one of 252, so the stream is only 3072
    // bytes. Color times alpha summed over the row is 65535 * 255 * 255 = 4261413375, past the
    // signed 32-bit limit.
    const std::vector<uint8_t> data = runLength(pixels);
    HeaderFields fields{65535, 1, 32, static_cast<uint32_t>(data.size()), 2};
    const std::string path = writeTemporary(testbytes::rasterFile(fields, {}, data));
    sunras::RasterInput input;
    sunras::HostFailure failure;
    ASSERT_TRUE(input.open(path, {}, failure)) << failure.message;
    PictureSink sink(sunras::ColorKinds);
    ASSERT_EQ(sunras::decodeRasterScaled(input, sink, {1, 1}, failure).result,
              sunras::DecodeResult::Done);
    // Three bytes, not four: with every pixel opaque the picture comes out as RGB without alpha.
    EXPECT_EQ(sink.samples_, (std::vector<uint8_t>{255, 255, 255}));
    std::remove(path.c_str());
}

TEST(ScaledDecode, FitWithinKeepsTheAspectAndNeverGrows) {
    struct Fit {
        uint32_t width, height, maxWidth, maxHeight;
        sunras::ScaledSize expected;
    };
    // The tighter side sets the scale and the other follows it: 16000 x 65535 is held by its
    // height, and 16000 * 128 / 65535 = 31.25 gives 31. For 640 x 480 the width of 100 decides, so
    // the height is 75 although 1000 is allowed. A side that would shrink to nothing stays 1, as
    // with 3 x 65535, and 100 x 50 already fits and is unchanged.
    const Fit fits[] = {
        {16000, 65535, 128, 128, {31, 128}}, {4000, 4000, 128, 128, {128, 128}},
        {4000, 3000, 128, 128, {128, 96}},   {100, 50, 128, 128, {100, 50}},
        {65535, 1, 128, 128, {128, 1}},      {3, 65535, 10, 10, {1, 10}},
        {640, 480, 100, 1000, {100, 75}},
    };
    for (const Fit &f : fits) {
        const sunras::ScaledSize got =
            sunras::fitWithin(f.width, f.height, f.maxWidth, f.maxHeight);
        EXPECT_EQ(got.width, f.expected.width) << f.width << " x " << f.height;
        EXPECT_EQ(got.height, f.expected.height) << f.width << " x " << f.height;
    }
}

}  // namespace
