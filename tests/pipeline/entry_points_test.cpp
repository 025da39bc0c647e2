// The pipeline's entry points with no host in the way: what RasterInput
// refuses, what a decode of a cut file gives, a stop and a sink's failure;
// the save's choice of depth and its passes over a source, read back; a
// description with and without its inspecting load; and the words of every
// kind of failure.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/pipeline.h"
#include "support/raster_bytes.h"
#include "support/recording_ends.h"

namespace {

using sunras::DecodeResult;
using sunras::HostFailure;
using sunras::PictureKind;
using sunras::PictureShape;
using testbytes::HeaderFields;
using testends::RecordingSink;
using testends::RecordingSource;
using testends::scratchFile;

// An 8-bit gray file of width 4 (no fill byte) and height rows, of which
// the file holds the first `held` bytes of pixel data.
std::vector<uint8_t> grayFile(uint32_t height, size_t held, uint32_t type = 1) {
    // At depth 8 a row of width 4 is 4 bytes, already even, so the pixel data is exactly 4 *
    // height bytes and `held` can be counted straight in rows.
    HeaderFields fields{.width = 4, .height = height, .depth = 8, .type = type};
    std::vector<uint8_t> pixels = testbytes::pattern(4 * height);
    // A `held` below 4 * height cuts the file while the header still claims every row; grayFile(6,
    // 24) keeps all 24 bytes and gives a whole file.
    pixels.resize(held);
    return testbytes::rasterFile(fields, {}, pixels);
}

// One refused path and the failure it must give. `systemError` is 0 where the refusal is the
// pipeline's own and not the system's, and `says` need only occur somewhere in the message.
struct Refusal {
    const char *name;
    std::string path;
    HostFailure::Kind kind;
    int systemError;
    const char *says;
};

// Two kinds of refusal are told apart here: those open() makes from the path, the header or the
// size, and a depth that open() lets through and the decode then refuses.
TEST(RasterInput, RefusesWhatCannotBeDecoded) {
    // The process id keeps test processes running at the same time off each other's names.
    const std::string folder = ::testing::TempDir() + std::to_string(::getpid()) + "-folder.ras";
    ::mkdir(folder.c_str(), 0700);
    // A FIFO with no writer makes a plain blocking open for reading wait for one, so an input that
    // opened it that way would hang this test and not fail it.
    const std::string fifo = ::testing::TempDir() + std::to_string(::getpid()) + "-fifo.ras";
    ::unlink(fifo.c_str());
    // mkfifo fails with EEXIST on a name already there, which is why a leftover of the same name
    // is unlinked first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 60000 x 60000 pixels of 3 bytes claim 10.8 billion bytes, against the 100 bytes of pixel
    // data written below.
    HeaderFields huge{.width = 60000, .height = 60000, .depth = 24};
    HeaderFields empty{.width = 0, .height = 5, .depth = 8};
    // 4 x 4 pixels of 2 bytes are 32 bytes, just what the file is given, so its depth is the one
    // thing wrong with it.
    HeaderFields deep{.width = 4, .height = 4, .depth = 16};
    // The first path lies inside a folder that does exist, so the lookup fails on its last part
    // with ENOENT. System failures carry an errno value, Format failures carry 0.
    const Refusal cases[] = {
        {"no such file", folder + "/none", HostFailure::Kind::System, ENOENT, "cannot open: "},
        {"a folder", folder, HostFailure::Kind::System, EISDIR, "is a folder"},
        {"a FIFO, not waited on", fifo, HostFailure::Kind::Format, 0, "not a regular file"},
        {"a header cut short", scratchFile("cut-header.ras", {0x59, 0xa6, 0x6a, 0x95, 0, 0}),
         HostFailure::Kind::Format, 0, sunras::ShortHeaderText},
        {"no magic", scratchFile("no-magic.ras", std::vector<uint8_t>(64, 1)),
         HostFailure::Kind::Format, 0, sunras::NoMagicText},
        {"claims far more than it holds",
         scratchFile("huge.ras", testbytes::rasterFile(huge, {}, testbytes::pattern(100))),
         HostFailure::Kind::Format, 0, "far more than the file's"},
        {"no columns", scratchFile("empty.ras", testbytes::header(empty)),
         HostFailure::Kind::Format, 0, "a picture has at least one row and one column"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        sunras::RasterInput input;
        // Fresh for each case, so that the kind and error left by one refusal cannot satisfy the
        // checks of the next.
        HostFailure failure;
        EXPECT_FALSE(input.open(c.path, {}, failure));
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.systemError, c.systemError);
        // A search and not an equality, as some of the expected texts are just a part of the
        // message; the whole message is printed on a mismatch.
        EXPECT_NE(failure.message.find(c.says), std::string::npos) << failure.message;
    }
    ::unlink(fifo.c_str());
    ::rmdir(folder.c_str());

    // A depth the filter reads no rows of is refused by the load.
    sunras::RasterInput input;
    HostFailure failure;
    ASSERT_TRUE(
        input.open(scratchFile("deep.ras", testbytes::rasterFile(deep, {}, testbytes::pattern(32))),
                   {}, failure));
    RecordingSink sink;
    // The same `failure` that open() left unused is now filled by the decode.
    EXPECT_EQ(sunras::decodeRaster(input, sink, failure).result, DecodeResult::Failed);
    EXPECT_EQ(failure.kind, HostFailure::Kind::Format);
    EXPECT_EQ(sunras::failureText(failure, "--depth "),
              "depth 16 is not a depth the filter reads (1, 4, 8, 24, 32)");
    // The sink recorded no shape, so the refusal came before it was told of any picture.
    EXPECT_FALSE(sink.shape);
}

// A cut file: the rows it holds, the missing ones as zero, and where its
// data ends; refused before any row when asked to refuse it.
TEST(RasterInput, ACutFileGivesItsRowsAndSaysWhereItEnds) {
    // Five rows of 4 bytes, each row one run in a run-length stream
    // (0x80, 3, value): plain, cut in the third row; run-length, after two.
    const std::vector<uint8_t> values = {10, 20, 30, 40, 50};
    // The same picture in both encodings: 4 bytes a row when plain, 3 when run-length, where the
    // count byte is one less than the run, so 3 stands for four copies. That makes 20 and 15 bytes
    // in full.
    std::vector<uint8_t> rows, runs;
    for (uint8_t v : values) {
        rows.insert(rows.end(), 4, v);
        runs.insert(runs.end(), {0x80, 3, v});
    }
    // `held` counts stored bytes and `endRow` is one past the last row with any data. Plain, 10
    // bytes are two rows of 4 and half of the third, giving 3; run-length, 6 bytes are two whole
    // runs, giving 2.
    struct Cut {
        uint32_t type;
        std::vector<uint8_t> data;
        size_t held;
        int32_t endRow;
    } cuts[] = {{1, rows, 10, 3}, {2, runs, 6, 2}};
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.type == 1 ? "plain" : "run-length");
        HeaderFields fields{.width = 4, .height = 5, .depth = 8, .type = cut.type};
        std::vector<uint8_t> data = cut.data;
        data.resize(cut.held);
        // The type is part of the name, so the two cases write separate files.
        const std::string path = scratchFile("cut-" + std::to_string(cut.type) + ".ras",
                                             testbytes::rasterFile(fields, {}, data));
        sunras::RasterInput input;
        HostFailure failure;
        ASSERT_TRUE(input.open(path, {}, failure)) << failure.message;
        RecordingSink sink;
        // With gray as the one accepted kind a row arrives as one byte per pixel, which is what
        // the 4-byte comparisons below rely on.
        sink.accepting = sunras::kindBit(PictureKind::Gray);
        const sunras::DecodeOutcome done = sunras::decodeRaster(input, sink, failure);
        ASSERT_EQ(done.result, DecodeResult::Done) << failure.message;
        // Checked with ASSERT because the lines below dereference the extent.
        ASSERT_TRUE(done.extent);
        EXPECT_FALSE(done.extent->complete());
        EXPECT_EQ(done.extent->endRow, cut.endRow);
        // Missing bytes are counted in decoded rows, not in stored bytes. The plain file lacks 20
        // - 10 = 10; the 6 run-length bytes unpack to 8, so that file lacks 20 - 8 = 12.
        EXPECT_EQ(done.extent->missingBytes(), 20 - (cut.type == 1 ? cut.held : 8));
        // A cut file still delivers its full height. Row 2 is where the two cuts differ, partly
        // held in one and absent in the other, so it is left out of the comparisons.
        ASSERT_EQ(sink.rows.size(), 5u);
        EXPECT_EQ(sink.rows[0], std::vector<uint8_t>(4, 10));
        EXPECT_EQ(sink.rows[1], std::vector<uint8_t>(4, 20));
        EXPECT_EQ(sink.rows[4], std::vector<uint8_t>(4, 0));

        sunras::RasterInput strict;
        // The refusal comes from open() itself, before there is a sink to give rows to.
        EXPECT_FALSE(strict.open(path, {.refuseIncomplete = true}, failure));
        EXPECT_EQ(failure.kind, HostFailure::Kind::Incomplete);
        // The strict open's words are compared with those made from the tolerant decode's extent,
        // so both ways of measuring the file must agree on where it ends.
        EXPECT_EQ(failure.message, "incomplete file: " + sunras::describeIncomplete(*done.extent));
    }
}

// A sink that stops ends the decode with nothing wrong; one that fails
// ends it with its own words.
TEST(DecodeRaster, StopsWhereTheSinkSaysAndReportsItsFailure) {
    const std::string path = scratchFile("stop.ras", grayFile(6, 24));
    sunras::RasterInput input;
    HostFailure failure;
    ASSERT_TRUE(input.open(path, {}, failure));
    RecordingSink stopping;
    // Stopping before row 2 leaves rows 0 and 1 recorded, hence the count of two below.
    stopping.stopBefore = 2;
    EXPECT_EQ(sunras::decodeRaster(input, stopping, failure).result, DecodeResult::Stopped);
    EXPECT_EQ(failure.kind, HostFailure::Kind::None);
    EXPECT_EQ(stopping.rows.size(), 2u);

    // Fails at the first call a sink gets, and supplies the text the host should see.
    struct Refusing : RecordingSink {
        bool start(PictureShape &, std::string &error) override {
            error = "no room";
            return false;
        }
    } refusing;
    sunras::RasterInput again;
    ASSERT_TRUE(again.open(path, {}, failure));
    EXPECT_EQ(sunras::decodeRaster(again, refusing, failure).result, DecodeResult::Failed);
    EXPECT_EQ(failure.kind, HostFailure::Kind::Sink);
    // A sink's message passes through as it is; the option's spelling has no place in it.
    EXPECT_EQ(sunras::failureText(failure, "--depth "), "no room");
}

// One picture, what is asked of the save, and what must come of it. A `depth` other than 0 wins
// over `rule`: colors at 24 stay at 24 even under SmallestExact.
struct SaveCase {
    const char *name;
    PictureKind kind;
    std::vector<std::vector<uint8_t>> pixels;  // the colors, repeated over the picture
    int32_t depth;                             // asked for (0: by the rule)
    sunras::DepthRule rule;
    int32_t saved;    // the depth written
    uint32_t passes;  // over the source
};

// A picture of 8 x 8 pixels cycling through colors.
std::vector<uint8_t> samplesOf(const std::vector<std::vector<uint8_t>> &colors) {
    // Pixel i takes color i modulo the number of colors, so `colors` must not be empty. With three
    // colors the second row starts at pixel 8 with color 2, so neighboring rows differ.
    std::vector<uint8_t> samples;
    for (uint32_t i = 0; i < 64; ++i)
        samples.insert(samples.end(), colors[i % colors.size()].begin(),
                       colors[i % colors.size()].end());
    return samples;
}

// The depth a save chooses, the passes it makes over its source, and the
// picture read back as it was, in both types.
TEST(RasterSave, ChoosesTheDepthAndReadsBackEveryPixel) {
    using sunras::DepthRule;
    const std::vector<std::vector<uint8_t>> blackWhite = {{0, 0, 0}, {255, 255, 255}};
    const std::vector<std::vector<uint8_t>> grays = {{7, 7, 7}, {90, 90, 90}, {200, 200, 200}};
    // Three colors would fit in depth 4, yet the smallest-exact rule is expected to give 8; depth
    // 4 is used when asked for by number.
    const std::vector<std::vector<uint8_t>> colors = {{10, 20, 30}, {200, 100, 0}, {1, 2, 3}};
    // Every alpha is 255, so dropping the alpha channel loses nothing and the smallest-exact save
    // may go down to 8.
    const std::vector<std::vector<uint8_t>> opaque = {{10, 20, 30, 255}, {200, 100, 0, 255}};
    // One pass is enough where the depth is settled without looking at the colors, as with the
    // natural rule or an explicit 24. Two are expected where the colors must be known before rows
    // are written: for the smallest-exact choice and for RGB at depth 4.
    const SaveCase cases[] = {
        {"RGB black and white, natural", PictureKind::Rgb, blackWhite, 0, DepthRule::Natural, 24,
         1},
        {"RGB black and white, smallest", PictureKind::Rgb, blackWhite, 0, DepthRule::SmallestExact,
         1, 2},
        {"RGB grays, smallest", PictureKind::Rgb, grays, 0, DepthRule::SmallestExact, 8, 2},
        {"RGB colors, smallest", PictureKind::Rgb, colors, 0, DepthRule::SmallestExact, 8, 2},
        {"RGB colors at 24", PictureKind::Rgb, colors, 24, DepthRule::SmallestExact, 24, 1},
        {"RGB colors at 4", PictureKind::Rgb, colors, 4, DepthRule::Natural, 4, 2},
        {"RGBA opaque, natural", PictureKind::Rgba, opaque, 0, DepthRule::Natural, 32, 1},
        {"RGBA opaque, smallest", PictureKind::Rgba, opaque, 0, DepthRule::SmallestExact, 8, 2},
        {"gray, natural", PictureKind::Gray, {{0}, {77}, {255}}, 0, DepthRule::Natural, 8, 1},
    };
    for (const SaveCase &c : cases) {
        for (bool runLength : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (runLength ? ", run-length" : ""));
            PictureShape shape;
            shape.width = 8;
            shape.height = 8;
            shape.kind = c.kind;
            const std::vector<uint8_t> samples = samplesOf(c.pixels);
            RecordingSource source(shape, samples);
            sunras::RasterSave save;
            HostFailure failure;
            ASSERT_TRUE(save.prepare(source, c.depth, failure, c.rule)) << failure.message;
            // The depth is already known after prepare(), before anything is written.
            EXPECT_EQ(save.depth(), c.saved);
            const std::string path = scratchFile("save.ras", {});
            ASSERT_TRUE(save.write(path, runLength, failure)) << failure.message;
            // Read after write(), so the count covers the passes of prepare() and write()
            // together.
            EXPECT_EQ(source.passes, c.passes);
            // Each pass reads the picture's 8 rows to the end, so two passes serve 16.
            EXPECT_EQ(source.served, 8 * c.passes);

            sunras::RasterInput input;
            ASSERT_TRUE(input.open(path, {}, failure)) << failure.message;
            EXPECT_EQ(input.info().bitsPerPixel, c.saved);
            EXPECT_EQ(input.runLength(), runLength);
            RecordingSink sink;
            // The sink accepts just the kind that was saved, so a picture stored at depth 1 or 8
            // comes back in its first sample layout and can be compared byte for byte.
            sink.accepting = sunras::kindBit(c.kind);
            ASSERT_EQ(sunras::decodeRaster(input, sink, failure).result, DecodeResult::Done)
                << failure.message;
            // Rows are joined end to end to match the flat samples: 64 bytes for gray, 192 for
            // RGB, 256 for RGBA.
            std::vector<uint8_t> back;
            for (const std::vector<uint8_t> &row : sink.rows)
                back.insert(back.end(), row.begin(), row.end());
            EXPECT_EQ(back, samples);
        }
    }
}

// A save that would lose colors is refused with the depth that would not,
// in the words of each host's option.
TEST(RasterSave, RefusesALossyDepthNamingOneThatHolds) {
    std::vector<std::vector<uint8_t>> many;
    // The second byte is i itself, so the 64 colors all differ: too many for the 16 of depth 4,
    // within the 256 of depth 8. The largest i * 4 is 252, which still fits a byte.
    for (uint32_t i = 0; i < 64; ++i) many.push_back({uint8_t(i * 4), uint8_t(i), 9});
    // A single alpha below 255 is enough to rule out 24 bits, which have no room for it.
    const std::vector<std::vector<uint8_t>> translucent = {{1, 2, 3, 100}, {4, 5, 6, 255}};
    struct Case {
        const char *name;
        PictureKind kind;
        std::vector<std::vector<uint8_t>> pixels;
        int32_t depth;
        sunras::ConversionRefusal::Reason reason;
        int32_t wouldHold;
    } cases[] = {
        {"64 colors at 4", PictureKind::Rgb, many, 4,
         sunras::ConversionRefusal::Reason::TooManyColors, 8},
        {"transparent at 24", PictureKind::Rgba, translucent, 24,
         sunras::ConversionRefusal::Reason::Transparent, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PictureShape shape;
        shape.width = 8;
        shape.height = 8;
        shape.kind = c.kind;
        RecordingSource source(shape, samplesOf(c.pixels));
        sunras::RasterSave save;
        HostFailure failure;
        // prepare() accepts the depth asked for; the refusal is write()'s.
        ASSERT_TRUE(save.prepare(source, c.depth, failure)) << failure.message;
        EXPECT_FALSE(save.write(scratchFile("refused.ras", {}), false, failure));
        EXPECT_EQ(failure.kind, HostFailure::Kind::Conversion);
        EXPECT_EQ(failure.refusal.reason, c.reason);
        EXPECT_EQ(failure.refusal.depthThatWouldHold, c.wouldHold);
        const std::string holds = std::to_string(c.wouldHold);
        // The option string carries its own separator, so the number follows it directly: "--depth
        // " gives "--depth 8" and "depth=" gives "depth=8" from one and the same failure.
        EXPECT_NE(sunras::failureText(failure, "--depth ").find("use --depth " + holds),
                  std::string::npos);
        EXPECT_NE(sunras::failureText(failure, "depth=").find("use depth=" + holds),
                  std::string::npos);
    }
}

// A description opened once: the probe, the header, the extent and, when
// inspected, the palette the load installs and a 32-bit file's pad lanes.
TEST(DescribeRaster, WithAndWithoutTheInspectingLoad) {
    // The map length is in bytes: 9 bytes are 3 entries of red, green and blue, which is the
    // palette count expected below.
    HeaderFields mapped{.width = 4, .height = 2, .depth = 8, .mapType = 1, .mapLength = 9};
    HeaderFields padded{.width = 2, .height = 2, .depth = 32};
    std::vector<uint8_t> pixels32 = testbytes::pattern(16);
    // Zeroing byte 0 of every 4-byte pixel, while the rest keep the pattern, is what makes the
    // first lane the pad.
    for (size_t i = 0; i < pixels32.size(); i += 4) pixels32[i] = 0;
    const std::string map =
        scratchFile("describe-8.ras",
                    testbytes::rasterFile(mapped, testbytes::pattern(9), testbytes::pattern(8)));
    const std::string pad =
        scratchFile("describe-32.ras", testbytes::rasterFile(padded, {}, pixels32));
    for (bool inspect : {false, true}) {
        SCOPED_TRACE(inspect ? "inspected" : "not inspected");
        sunras::RasterDescription d;
        HostFailure failure;
        ASSERT_TRUE(sunras::describeRaster(map, {.inspect = inspect}, d, failure))
            << failure.message;
        EXPECT_EQ(d.info.bitsPerPixel, 8);
        EXPECT_EQ(d.header.mapLength, 9u);
        EXPECT_EQ(d.paletteEntries, 3);
        EXPECT_EQ(d.bytesInMemory, 8u);
        EXPECT_TRUE(d.extent.complete());

        ASSERT_TRUE(sunras::describeRaster(pad, {.inspect = inspect}, d, failure))
            << failure.message;
        // The pad is learned from the pixels, so without the inspecting load nothing is seen and
        // no pixels are counted; with it all 2 x 2 are.
        EXPECT_EQ(d.pad.seenAny, inspect);
        EXPECT_EQ(d.pad.pixels, inspect ? 4u : 0u);
        if (inspect) {
            EXPECT_STREQ(d.pad.layout(), "first");
        }
    }
}

// The same description of an input that adopted a descriptor (closed
// with it); a decode's own description agrees with it.
TEST(DescribeRaster, FromADescriptorAndFromADecode) {
    HeaderFields padded{.width = 2, .height = 3, .depth = 32};
    std::vector<uint8_t> pixels32 = testbytes::pattern(24);
    // This time the pad is byte 3 of each pixel, filled with 255 and not zero, so the lane must be
    // found as the last one.
    for (size_t i = 3; i < pixels32.size(); i += 4) pixels32[i] = 255;
    // Three rows of 8 bytes are 24; keeping 20 leaves one of the last row's two pixels, so 4 bytes
    // are missing.
    pixels32.resize(20);  // cut in the last row
    const std::string path =
        scratchFile("describe-fd.ras", testbytes::rasterFile(padded, {}, pixels32));
    sunras::RasterDescription byName, byDescriptor;
    HostFailure failure;
    ASSERT_TRUE(sunras::describeRaster(path, {}, byName, failure)) << failure.message;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The inner scope ends the input's life, and with it the descriptor's, before the check
        // that follows.
        sunras::RasterInput adopted;
        ASSERT_TRUE(adopted.adopt(fd, {.describeOnly = true}, failure)) << failure.message;
        ASSERT_TRUE(sunras::describeRaster(adopted, {}, byDescriptor, failure)) << failure.message;
    }
    // Asked before anything else is opened: the system hands out the lowest free number, so a
    // later open could reuse this one and make it look still open.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed with its input";

    sunras::RasterInput input;
    ASSERT_TRUE(input.open(path, {}, failure));
    RecordingSink sink;
    const sunras::DecodeOutcome done = sunras::decodeRaster(input, sink, failure);
    ASSERT_EQ(done.result, DecodeResult::Done);
    const sunras::RasterDescription decoded = sunras::describeDecoded(input, done);

    // as_const gives both pointers the same const type, which the braced list needs to deduce its
    // element.
    for (const sunras::RasterDescription *d : {&std::as_const(byDescriptor), &decoded}) {
        EXPECT_EQ(d->info.width, byName.info.width);
        EXPECT_EQ(d->paletteEntries, byName.paletteEntries);
        EXPECT_EQ(d->extent.endRow, byName.extent.endRow);
        EXPECT_EQ(d->extent.missingBytes(), 4u);
        EXPECT_STREQ(d->pad.layout(), byName.pad.layout());
        EXPECT_EQ(d->pad.lane(), sunras::PadLane::Last);
    }
}

// Covers a file with no bytes at all, a folder, and the one case where describing is more lenient
// than opening for a decode.
TEST(DescribeRaster, RefusesAsTheInputDoes) {
    HostFailure failure;
    sunras::RasterDescription d;
    EXPECT_FALSE(sunras::describeRaster(scratchFile("describe-empty.ras", {}), {}, d, failure));
    EXPECT_EQ(failure.kind, HostFailure::Kind::Format);
    EXPECT_EQ(failure.message, sunras::ShortHeaderText);
    EXPECT_FALSE(sunras::describeRaster(::testing::TempDir(), {}, d, failure));
    EXPECT_EQ(failure.kind, HostFailure::Kind::System);
    EXPECT_EQ(failure.systemError, EISDIR);
    // A header that claims more than the file holds is described, not refused.
    HeaderFields huge{.width = 60000, .height = 60000, .depth = 24};
    const std::string claims =
        scratchFile("describe-huge.ras", testbytes::rasterFile(huge, {}, testbytes::pattern(64)));
    EXPECT_TRUE(sunras::describeRaster(claims, {.inspect = false}, d, failure)) << failure.message;
    EXPECT_FALSE(d.extent.complete());
    // 60000 rows of 60000 * 3 = 180000 bytes; the ull suffix is needed as the product, 10.8
    // billion, does not fit in 32 bits.
    EXPECT_EQ(d.bytesInMemory, 60000ull * 180000);
}

// The facts under info's keys, in info's order: the pad's null but for
// 32-bit files.
TEST(DescribeRaster, FieldsUnderInfosKeys) {
    // Filled in by hand with no file behind it, so the test depends on the mapping from facts to
    // keys alone.
    sunras::RasterDescription d;
    d.info.width = 3;
    d.info.height = 2;
    d.info.bitsPerPixel = 8;
    std::strcpy(d.info.compressionName, "None");
    d.paletteEntries = 256;
    // A row of three 8-bit pixels takes 3 bytes and one fill byte, so two rows take 8.
    d.bytesInMemory = 8;
    d.extent.width = 3;
    d.extent.height = 2;
    d.extent.depth = 8;
    std::vector<std::string> keys;
    for (const sunras::DescriptionField &field : sunras::descriptionFields(d)) {
        keys.push_back(field.key);
        if (keys.back() == "pad_layout" || keys.back() == "pad_lane") {
            // The pad's keys stay in the list at other depths with a null value, so the set of
            // keys does not depend on the file.
            EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(field.value));
        } else if (keys.back() == "compression") {
            // std::get throws if the field holds another type, so this checks the type as well as
            // the value.
            EXPECT_EQ(std::get<std::string>(field.value), "None");
        } else if (keys.back() == "palette_entries") {
            EXPECT_EQ(std::get<int64_t>(field.value), 256);
        }
    }
    const std::vector<std::string> infoKeys = {
        "width",           "height",      "depth",           "type",
        "type_name",       "map_type",    "map_type_name",   "map_length",
        "palette_entries", "compression", "bytes_in_memory", "row_fill_byte",
        "pad_layout",      "pad_lane",    "complete",        "completeness"};
    // Comparing whole vectors pins the order of the keys, and a missing or extra key fails too.
    EXPECT_EQ(keys, infoKeys);
    d.info.bitsPerPixel = 32;
    for (const sunras::DescriptionField &field : sunras::descriptionFields(d))
        if (std::string(field.key) == "pad_lane") {
            // Changing the depth alone turns the null into a lane; no pixels were inspected here,
            // and "first" is what is reported then.
            EXPECT_EQ(std::get<std::string>(field.value), "first");
        }
}

// Builds a failure by hand; the refusal and the other fields keep their defaults unless the caller
// sets them.
HostFailure failureOf(HostFailure::Kind kind, const std::string &message, int systemError = 0) {
    HostFailure failure;
    failure.kind = kind;
    failure.message = message;
    failure.systemError = systemError;
    return failure;
}

// Every kind of failure in words: the pipeline's message as it stands (the
// system's reason in it), a refusal in the host's spelling of its option,
// and the system's reason alone where there is no message.
TEST(FailureText, WordsEveryKindOfFailure) {
    HostFailure refused = failureOf(HostFailure::Kind::Conversion,
                                    "the picture has 17 colors and depth 4 holds 16: use depth 8 "
                                    "or more");
    // The refusal's fields repeat the numbers of the message: 17 colors against the 16 that 4 bits
    // can index, with 8 as the depth that would hold them.
    refused.refusal.reason = sunras::ConversionRefusal::Reason::TooManyColors;
    refused.refusal.depth = 4;
    refused.refusal.colors = 17;
    refused.refusal.capacity = 16;
    refused.refusal.depthThatWouldHold = 8;
    // The message already ends with the system's reason, so the expected text has it once and not
    // appended again.
    const HostFailure opened = failureOf(
        HostFailure::Kind::System, std::string("cannot open: ") + std::strerror(ENOENT), ENOENT);
    const HostFailure bare = failureOf(HostFailure::Kind::System, "", ENOMEM);
    const HostFailure format = failureOf(HostFailure::Kind::Format, sunras::NoMagicText);
    // `failure` refers to the locals above, which outlive the array. `says` is a string, so it
    // keeps its own copy of strerror's text, whose buffer a later call may overwrite.
    struct Case {
        const HostFailure &failure;
        const char *option;
        std::string says;
    } cases[] = {
        {refused, "--depth ",
         "the picture has 17 colors and depth 4 holds 16: use --depth 8 or more"},
        {refused, "depth=", "the picture has 17 colors and depth 4 holds 16: use depth=8 or more"},
        {refused, "depth ", "the picture has 17 colors and depth 4 holds 16: use depth 8 or more"},
        {opened, "--depth ", std::string("cannot open: ") + std::strerror(ENOENT)},
        {bare, "depth=", std::strerror(ENOMEM)},
        {format, "depth ", sunras::NoMagicText},
    };
    for (const Case &c : cases) EXPECT_EQ(sunras::failureText(c.failure, c.option), c.says);
}

// A write that the kernel saw fail says so with the system's reason, as
// every host reports it: here a file past the size limit (ulimit -f).
TEST(FailureText, AFailedWriteGivesTheSystemsReason) {
    PictureShape shape;
    shape.width = 64;
    shape.height = 64;
    shape.kind = PictureKind::Rgb;
    // 64 x 64 pixels of 3 bytes are 12288 bytes, well past the 4096 allowed below.
    RecordingSource source(shape, testbytes::pattern(64 * 64 * 3));
    sunras::RasterSave save;
    HostFailure failure;
    ASSERT_TRUE(save.prepare(source, 24, failure));
    const std::string path = scratchFile("too-large.ras", {});
    // Must come before the limit is lowered: passing it raises SIGXFSZ, which by default ends the
    // process. With the signal ignored the write returns EFBIG instead.
    sunras::ignoreFileSizeSignal();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Just the soft limit is lowered. The hard limit stays, so an unprivileged process can raise
    // the soft one back afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and the limit restored before any check, since the limit holds for the
    // whole process, including files written by the test runner or by later tests.
    const bool written = save.write(path, false, failure);
    ::setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_FALSE(written);
    EXPECT_EQ(failure.kind, HostFailure::Kind::Save);
    EXPECT_TRUE(failure.keptError);
    EXPECT_EQ(failure.systemError, EFBIG);
    // The reason is taken from strerror and not spelled out, so the check does not depend on the
    // system's wording.
    EXPECT_EQ(sunras::failureText(failure, "--depth "),
              std::string("writing the file failed: ") + std::strerror(EFBIG));
}

}  // namespace
