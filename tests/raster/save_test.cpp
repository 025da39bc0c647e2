// fltSave over the test kernel and a scripted set of conversion services:
// the bytes of the files it writes, the calls it makes, and every exit.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "raster/filter.h"
#include "raster/header_write.h"
#include "raster/run_length.h"
#include "support/raster_bytes.h"
#include "support/scripted_conversion.h"
#include "support/kernel_fixture.h"
#include "support/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using scripted::Picture;
using scripted::SaveScenario;
using scripted::Service;
using testkernel::Call;

constexpr const char *FileName = "saved.ras";
constexpr int32_t PlainFormat = 287;
constexpr int32_t RunLengthFormat = RasterRleFormatId;

// Cuts the range off at the end of the bytes and gives nothing when it starts past them, so a file
// that is too short shows as a mismatch. A count of SIZE_MAX means the rest; it is reduced before
// from is added, so the sum cannot overflow.
Bytes slice(const Bytes &bytes, size_t from, size_t count) {
    if (from > bytes.size()) return {};
    count = std::min(count, bytes.size() - from);
    return Bytes(bytes.begin() + static_cast<long>(from),
                 bytes.begin() + static_cast<long>(from + count));
}

// The three-plane map of the first n entries of a palette block.
Bytes mapPlanes(const PaletteBlock &palette, size_t n) {
    // Two entries give R0 R1 G0 G1 B0 B1. The reserved byte of an entry is left out, and n must
    // not exceed the number of entries in the block.
    Bytes map;
    for (size_t i = 0; i < n; ++i) map.push_back(palette.entries[i].red);
    for (size_t i = 0; i < n; ++i) map.push_back(palette.entries[i].green);
    for (size_t i = 0; i < n; ++i) map.push_back(palette.entries[i].blue);
    return map;
}

// The plain image as it should stand in the file: the rows in their order, fill bytes included,
// with nothing between them.
Bytes joined(const std::vector<Bytes> &rows) {
    Bytes all;
    for (const Bytes &row : rows) all.insert(all.end(), row.begin(), row.end());
    return all;
}

// The counts (allocate: the sizes) of every call of that kind, in order.
std::vector<int64_t> sizesOf(Call kind) {
    // The kernel's record is cleared by reset, so the list covers the calls since then. Free calls
    // can be listed as well: the failure table compares their sizes.
    std::vector<int64_t> sizes;
    for (const auto &call : testkernel::calls()) {
        if (call.call == kind) sizes.push_back(call.argument1);
    }
    return sizes;
}

// Compares pixels and hostData by address, not by what they point to, and the palette byte for
// byte over all its entries.
bool sameBitmap(const BitmapDescriptor &a, const BitmapDescriptor &b) {
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.paletteEntryCount == b.paletteEntryCount && a.rowOrder == b.rowOrder &&
           a.colorOrder == b.colorOrder && a.pixels == b.pixels && a.rowStride == b.rowStride &&
           a.hostFlags == b.hostFlags && a.hostData == b.hostData &&
           std::memcmp(a.palette, b.palette, sizeof a.palette) == 0;
}

// Holds the two helpers shared by the tests. Tests that loop over cases call testkernel::reset
// themselves, so that files, calls and leaks of one case are not counted in the next.
class SaveTest : public testkernel::FreshKernel {
protected:
    // After a save that reached prepareConversion: the conversion was
    // released once, as the very last call, with the slots prepare filled;
    // nothing is left allocated or open and nothing was misused.
    static void expectReleasedLast(const SaveScenario &s) {
        EXPECT_EQ(s.conversion.count(Service::Prepare), 1);
        EXPECT_EQ(s.conversion.count(Service::Release), 1);
        // Guards the call of back() below. It returns from this helper only; the test that called
        // it carries on.
        ASSERT_FALSE(s.conversion.log.empty());
        const scripted::ServiceCall &last = s.conversion.log.back();
        EXPECT_EQ(last.service, Service::Release);
        EXPECT_EQ(last.kernelCallsBefore, testkernel::calls().size())
            << "no kernel call after releaseConversion";
        EXPECT_TRUE(last.argumentsAsExpected);
        EXPECT_EQ(testkernel::liveBlocks(), 0u);
        EXPECT_EQ(testkernel::openHandles(), 0u);
        EXPECT_TRUE(testkernel::misuse().empty());
    }

    // The header the saver should write for a picture, built from literal
    // field values.
    static Bytes headerOf(uint32_t width, uint32_t height, uint32_t depth, uint32_t length,
                          uint32_t type, uint32_t mapType, uint32_t mapLength) {
        // All values are given as the literal numbers the file should hold, so the expected header
        // does not depend on the saver's own computation.
        return testbytes::header({.width = width,
                                  .height = height,
                                  .depth = depth,
                                  .length = length,
                                  .type = type,
                                  .mapType = mapType,
                                  .mapLength = mapLength});
    }
};

// ---------------------------------------------------------------------------
// Refusals before anything is created.

TEST_F(SaveTest, NullRequestTouchesNothing) {
    EXPECT_EQ(fltSave(nullptr), StatusNullRequest);
    EXPECT_TRUE(testkernel::calls().empty());
}

// The depth is checked before anything else happens. The values include neighbors of accepted
// depths, such as 3, 7, 23 and 33, and both ends of int32.
TEST_F(SaveTest, RefusedDepthCallsNoServiceAndCreatesNoFile) {
    for (int32_t depth : {0, 2, 3, 7, 16, 23, 33, -1, -8, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(depth);
        testkernel::reset();
        // A file already under that name would lose its three bytes if the save got as far as
        // creating it.
        testkernel::putFile(FileName, {1, 2, 3});
        SaveScenario s({.depth = 8, .width = 2, .height = 2, .entries = 2}, PlainFormat, FileName);
        // Set after construction, so the scenario itself is built with a valid depth and only the
        // request carries the refused one.
        s.request.bitsPerPixel = depth;
        s.request.conversionFlags = 0x5;
        EXPECT_EQ(s.save(), StatusBadBitDepth);
        EXPECT_TRUE(s.conversion.log.empty()) << "no service is called";
        EXPECT_TRUE(testkernel::calls().empty());
        EXPECT_EQ(testkernel::fileBytes(FileName), (Bytes{1, 2, 3}));
        // A refused save must not have added a flag to the request either.
        EXPECT_EQ(s.request.conversionFlags, 0x5u);
    }
}

// A result of 0 or below refuses the save and is passed on unchanged as its status. The conversion
// is still released, whether or not the failed preparation stored its slots.
TEST_F(SaveTest, RefusedPreparationIsReturnedAndCreatesNoFile) {
    for (int32_t result : {-3, 0, -1000, INT32_MIN}) {
        for (bool storesSlots : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << result << (storesSlots ? " with slots" : " no slots"));
            testkernel::reset();
            testkernel::putFile(FileName, {9, 8, 7, 6});
            SaveScenario s({.depth = 8, .width = 2, .height = 2, .entries = 2}, PlainFormat,
                           FileName);
            s.conversion.prepareResult = result;
            // The release check compares against what prepare left behind, so both kinds of
            // failure are tried.
            s.conversion.storeOnFailure = storesSlots;
            EXPECT_EQ(s.save(), result);
            EXPECT_TRUE(testkernel::calls().empty()) << "no file is created";
            EXPECT_EQ(testkernel::fileBytes(FileName), (Bytes{9, 8, 7, 6}));
            EXPECT_EQ(s.conversion.count(Service::Fetch), 0);
            expectReleasedLast(s);
        }
    }
    // Without an existing file, none appears.
    testkernel::reset();
    SaveScenario s({.depth = 8, .width = 2, .height = 2}, PlainFormat, FileName);
    s.conversion.prepareResult = -3;
    EXPECT_EQ(s.save(), -3);
    EXPECT_FALSE(testkernel::hasFile(FileName));
}

// The header takes widths and heights from 0 to 65535, and the converted bitmap must be as tall as
// the source. These values are known only once prepare has run, so the refusal comes after it but
// before the file is created, and the release still follows.
TEST_F(SaveTest, ConvertedBitmapTheHeaderCannotDescribeIsRefusedBeforeTheFile) {
    const struct {
        const char *name;
        int32_t width;
        int32_t height;
        // In the cases for 65536 and -1 it equals the converted height, so the range alone is the
        // reason for the refusal and not a difference between the two heights.
        int32_t sourceHeight;
    } cases[] = {
        {"width 65536", 65536, 2, 2},
        {"height 65536", 2, 65536, 65536},
        {"negative width", -1, 2, 2},
        {"negative height", 2, -1, -1},
        {"height other than the source's", 2, 3, 2},
        {"source taller than converted", 2, 2, 3},
        {"largest int32 width", INT32_MAX, 1, 1},
    };
    for (const auto &c : cases) {
        for (int32_t format : {PlainFormat, RunLengthFormat}) {
            SCOPED_TRACE(testing::Message() << c.name << " format " << format);
            testkernel::reset();
            SaveScenario s({.depth = 8, .width = 2, .height = 2, .entries = 2}, format, FileName);
            // Changes the bitmap that the scripted prepare hands out. The scenario keeps its
            // ordinary 2x2 picture.
            s.conversion.converted.width = c.width;
            s.conversion.converted.height = c.height;
            s.source.height = c.sourceHeight;
            EXPECT_EQ(s.save(), StatusInvalidFormat);
            EXPECT_TRUE(testkernel::calls().empty()) << "no file is created";
            EXPECT_FALSE(testkernel::hasFile(FileName));
            EXPECT_EQ(s.conversion.count(Service::Fetch), 0);
            expectReleasedLast(s);
        }
    }
}

// ---------------------------------------------------------------------------
// The services' arguments.

TEST_F(SaveTest, ServicesReceiveTheirArguments) {
    // A picture of two rows, so the fetch arguments are checked on more than the first call.
    SaveScenario s({.depth = 8, .width = 3, .height = 2, .entries = 4}, PlainFormat, FileName);
    ASSERT_EQ(s.save(), StatusSuccess);

    const scripted::ServiceCall *prepare = s.conversion.find(Service::Prepare);
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(prepare->bitsPerPixel, 8);
    EXPECT_EQ(prepare->rowCount, 1);
    EXPECT_EQ(prepare->param1, 0x11112222u);
    EXPECT_EQ(prepare->param2, 0x33334444u);
    EXPECT_TRUE(prepare->argumentsAsExpected) << "slots cleared, the request's flags";
    EXPECT_EQ(prepare->kernelCallsBefore, 0u) << "prepared before the file is created";

    int fetches = 0;
    // The log holds the calls of all three services, so the others are passed over. Each fetch
    // asks for one row, which makes two fetches for height 2.
    for (const scripted::ServiceCall &call : s.conversion.log) {
        if (call.service != Service::Fetch) continue;
        ++fetches;
        EXPECT_EQ(call.rowCount, 1);
        EXPECT_EQ(call.param1, 0x11112222u);
        EXPECT_EQ(call.param2, 0x33334444u);
        EXPECT_TRUE(call.argumentsAsExpected) << "source, converted, row buffer, palette block";
    }
    EXPECT_EQ(fetches, 2);
    expectReleasedLast(s);
}

// Above depth 8 the saver adds 0x1000 to the request's flags and keeps the others: 0x21 becomes
// 0x1021. At depth 8 and below the flags pass through as they are, even with 0x1000 already set.
TEST_F(SaveTest, BgrOrderFlagIsSetAboveDepthEight) {
    const struct {
        int32_t depth;
        uint32_t hostFlags;
        uint32_t seenByPrepare;
    } cases[] = {
        {1, 0x21, 0x21},
        {4, 0x21, 0x21},
        {8, 0x21, 0x21},
        {24, 0x21, 0x1021},
        {32, 0x21, 0x1021},
        {24, 0x1000, 0x1000},
        {8, 0x1000, 0x1000},  // never cleared
        {32, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        for (int32_t format : {PlainFormat, RunLengthFormat}) {
            SCOPED_TRACE(testing::Message() << "depth " << c.depth << " flags " << c.hostFlags);
            testkernel::reset();
            SaveScenario s({.depth = c.depth, .width = 2, .height = 2, .entries = 2}, format,
                           FileName);
            s.request.conversionFlags = c.hostFlags;
            // The scripted prepare adds a flag of its own. At depth 24 the fetch must then see
            // 0x1021 | 0x4 = 0x1025, so flags copied before prepare and passed on later would fail
            // here.
            s.conversion.prepareSetsFlags = 0x4;
            ASSERT_EQ(s.save(), StatusSuccess);
            EXPECT_EQ(s.conversion.find(Service::Prepare)->flags, c.seenByPrepare);
            // fetchConvertedRow gets the flags as they stand at its call.
            EXPECT_EQ(s.conversion.find(Service::Fetch)->flags, c.seenByPrepare | 0x4);
            EXPECT_EQ(s.request.conversionFlags, c.seenByPrepare | 0x4);
        }
    }
}

// Copies everything the saver can reach, saves, and compares. Only conversionFlags may differ
// afterwards, because the host still owns the request, the source and the palette.
TEST_F(SaveTest, OnlyTheFlagsOfTheRequestAreWritten) {
    SaveScenario s({.depth = 24, .width = 3, .height = 2}, PlainFormat, FileName);
    // Called before the copies are made, so anything it writes into the request is not mistaken
    // for a change made by the save.
    s.conversion.attach(s.request, s.source);
    s.request.conversionFlags = 0x21;
    const SaveRequest before = s.request;
    const BitmapDescriptor sourceBefore = s.source;
    const BitmapDescriptor convertedBefore = s.conversion.converted;
    const PaletteBlock paletteBefore = s.conversion.palette;
    ASSERT_EQ(s.save(), StatusSuccess);

    // Depth 24 adds 0x1000 to the 0x21 set above.
    EXPECT_EQ(s.request.conversionFlags, 0x1021u);
    EXPECT_EQ(s.request.fileName, before.fileName);
    EXPECT_EQ(s.request.bitmap, before.bitmap);
    EXPECT_EQ(s.request.bitsPerPixel, before.bitsPerPixel);
    EXPECT_EQ(s.request.formatCode, before.formatCode);
    EXPECT_EQ(s.request.conversionParam1, before.conversionParam1);
    EXPECT_EQ(s.request.conversionParam2, before.conversionParam2);
    EXPECT_EQ(s.request.hostData, before.hostData);
    EXPECT_EQ(s.request.prepareConversion, before.prepareConversion);
    EXPECT_EQ(s.request.releaseConversion, before.releaseConversion);
    EXPECT_EQ(s.request.fetchConvertedRow, before.fetchConvertedRow);
    EXPECT_TRUE(sameBitmap(s.source, sourceBefore));
    EXPECT_TRUE(sameBitmap(s.conversion.converted, convertedBefore));
    // Compares the whole block, so a write to an unused entry or a reserved byte would show as
    // well.
    EXPECT_EQ(std::memcmp(&s.conversion.palette, &paletteBefore, sizeof paletteBefore), 0);
}

// The old file is far longer than the new one, so leftover bytes would show in the size: 32 for
// the header, 3 for a map of one entry and 2 for the row.
TEST_F(SaveTest, CreatesTheFileWritableAndTruncated) {
    testkernel::putFile(FileName, Bytes(5000, 0x33));
    SaveScenario s({.depth = 8, .width = 2, .height = 1, .entries = 1}, PlainFormat, FileName);
    ASSERT_EQ(s.save(), StatusSuccess);
    // Creating the file is the first kernel call, before any memory is asked for.
    const auto &open = testkernel::calls().front();
    EXPECT_EQ(open.call, Call::Open);
    EXPECT_EQ(open.name, FileName);
    EXPECT_EQ(open.argument1, 0x8302);
    EXPECT_EQ(open.argument2, 0x80);
    EXPECT_EQ(testkernel::fileBytes(FileName).size(), 32u + 3 + 2) << "the old content is gone";
    expectReleasedLast(s);
}

// ---------------------------------------------------------------------------
// Header and color map.

TEST_F(SaveTest, HeaderAndMapByDepth) {
    // Rows are rounded up to an even number of bytes: 5 pixels at depth 24 are 15 bytes and L is
    // 16, and 17 pixels at depth 1 are 3 bytes and L is 4. The map has 3 bytes per entry and
    // appears only up to depth 8 with at least one entry. The first case has 32 + 768 + 8 = 808
    // bytes.
    const struct {
        const char *name;
        Picture picture;
        uint32_t lineLength;
        uint32_t length;  // of the plain file: L * height; run-length: the stream's bytes
        uint32_t mapType;
        uint32_t mapLength;
        size_t plainFileSize;
    } cases[] = {
        {"depth 8, 3x2, 256 entries", {8, 3, 2, 256}, 4, 8, 1, 768, 808},
        {"depth 24, 5x1", {24, 5, 1, 0}, 16, 16, 0, 0, 48},
        {"depth 24 leaves out the palette", {24, 5, 1, 7}, 16, 16, 0, 0, 48},
        {"depth 1, 10x3, 2 entries", {1, 10, 3, 2}, 2, 6, 1, 6, 44},
        {"depth 1, 1x1: a 2-byte row", {1, 1, 1, 2}, 2, 2, 1, 6, 40},
        {"depth 1, 16x2", {1, 16, 2, 2}, 2, 4, 1, 6, 42},
        {"depth 1, 17x1", {1, 17, 1, 2}, 4, 4, 1, 6, 42},
        {"depth 4, 5x3", {4, 5, 3, 16}, 4, 12, 1, 48, 92},
        {"depth 4, 2x1, 1 entry", {4, 2, 1, 1}, 2, 2, 1, 3, 37},
        {"depth 4, 3x3: fill bytes counted", {4, 3, 3, 16}, 2, 6, 1, 48, 86},
        {"depth 8 without entries: no map", {8, 4, 2, 0}, 4, 8, 0, 0, 40},
        {"depth 1 without entries: no map", {1, 9, 2, 0}, 2, 4, 0, 0, 36},
        {"depth 4 without entries: no map", {4, 3, 1, 0}, 2, 2, 0, 0, 34},
        {"depth 8, 5x3, 3 entries", {8, 5, 3, 3}, 6, 18, 1, 9, 59},
        {"depth 24, 2x2", {24, 2, 2, 0}, 6, 12, 0, 0, 44},
        {"depth 32, 3x2", {32, 3, 2, 0}, 12, 24, 0, 0, 56},
        {"depth 32, 0x4", {32, 0, 4, 0}, 0, 0, 0, 0, 32},
    };
    for (const auto &c : cases) {
        for (int32_t format : {PlainFormat, RunLengthFormat}) {
            SCOPED_TRACE(testing::Message() << c.name << " format " << format);
            testkernel::reset();
            SaveScenario s(c.picture, format, FileName);
            // Checks the scenario's own line length against the literal one first, since the
            // expected rows further down are built with it.
            ASSERT_EQ(s.lineLength, c.lineLength);
            ASSERT_EQ(s.save(), StatusSuccess);
            Bytes file = testkernel::fileBytes(FileName);
            uint32_t type = format == RunLengthFormat ? 2 : 1;
            // The run-length stream's size is taken from the file itself, so this checks only that
            // the header agrees with the file. The bytes of the stream are checked in the type 2
            // tests.
            uint32_t length = format == RunLengthFormat
                                  ? static_cast<uint32_t>(file.size() - 32 - c.mapLength)
                                  : c.length;
            EXPECT_EQ(slice(file, 0, 32), headerOf(static_cast<uint32_t>(c.picture.width),
                                                   static_cast<uint32_t>(c.picture.height),
                                                   static_cast<uint32_t>(c.picture.depth), length,
                                                   type, c.mapType, c.mapLength));
            EXPECT_EQ(slice(file, 32, c.mapLength),
                      mapPlanes(s.conversion.palette, c.mapLength / 3));
            if (format == PlainFormat) {
                // Only the plain file has a size that follows from the picture alone. Its pixel
                // data is the rows joined, fill bytes included.
                EXPECT_EQ(file.size(), c.plainFileSize);
                EXPECT_EQ(slice(file, 32 + c.mapLength, file.size()), joined(s.pictureRows));
            }
            expectReleasedLast(s);
        }
    }
}

TEST_F(SaveTest, ColorMapIsRedThenGreenThenBluePlanes) {
    SaveScenario s({.depth = 1, .width = 8, .height = 1, .entries = 2}, PlainFormat, FileName);
    // All six colors differ, so swapped planes or entries written one after the other would show.
    // The 0xEE of the reserved bytes must not reach the file.
    s.conversion.palette.entries[0] = {.blue = 0x30, .green = 0x10, .red = 0x00, .reserved = 0xEE};
    s.conversion.palette.entries[1] = {.blue = 0x40, .green = 0x20, .red = 0xFF, .reserved = 0xEE};
    ASSERT_EQ(s.save(), StatusSuccess);
    EXPECT_EQ(slice(testkernel::fileBytes(FileName), 32, 6),
              (Bytes{0x00, 0xFF, 0x10, 0x20, 0x30, 0x40}));
}

// A count below 0 is taken as 0 and one above 256 as 256. With none left the map type is 0 and no
// map is written, though the depth would allow one.
TEST_F(SaveTest, PaletteEntryCountIsTakenAsZeroToTwoHundredFiftySix) {
    const struct {
        int32_t entries;
        uint32_t written;
    } cases[] = {{-5, 0},    {INT32_MIN, 0}, {0, 0},     {1, 1},          {255, 255},
                 {256, 256}, {257, 256},     {300, 256}, {INT32_MAX, 256}};
    for (const auto &c : cases) {
        for (int32_t format : {PlainFormat, RunLengthFormat}) {
            SCOPED_TRACE(testing::Message() << c.entries << " format " << format);
            testkernel::reset();
            SaveScenario s({.depth = 8, .width = 2, .height = 1, .entries = c.entries}, format,
                           FileName);
            ASSERT_EQ(s.save(), StatusSuccess);
            Bytes file = testkernel::fileBytes(FileName);
            const uint8_t mapType = c.written > 0 ? 1 : 0;
            // The map type and map length words together. 256 entries give 768, stored as 0, 0, 3,
            // 0; 255 give 765, stored as 0, 0, 2, 0xFD.
            EXPECT_EQ(slice(file, 24, 8),
                      (Bytes{0, 0, 0, mapType, 0, 0, static_cast<uint8_t>((3 * c.written) >> 8),
                             static_cast<uint8_t>(3 * c.written)}));
            EXPECT_EQ(slice(file, 32, 3 * c.written), mapPlanes(s.conversion.palette, c.written));
            if (format == PlainFormat) {
                // The pixels follow the map directly, so a map longer or shorter than its length
                // word would shift them.
                EXPECT_EQ(slice(file, 32 + 3 * c.written, 2), s.pictureRows[0]);
                EXPECT_EQ(file.size(), 32 + 3 * c.written + 2);
            }
        }
    }
}

TEST_F(SaveTest, WidthAndHeightTakeTheLowWordHalves) {
    // The largest width the header holds, and a tall picture.
    SaveScenario wide({.depth = 8, .width = 65535, .height = 1, .entries = 0}, PlainFormat,
                      FileName);
    // Both limits are saved as whole files, so this covers the range check, the header words and
    // the size of what follows. The odd width also needs a fill byte, which takes the row to 65536
    // bytes.
    ASSERT_EQ(wide.save(), StatusSuccess);
    Bytes file = testkernel::fileBytes(FileName);
    EXPECT_EQ(slice(file, 4, 8), (Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 1}));
    EXPECT_EQ(slice(file, 16, 4), (Bytes{0, 1, 0, 0})) << "length 65536: the row and its fill byte";
    EXPECT_EQ(file.size(), 32u + 65536);
    expectReleasedLast(wide);

    testkernel::reset();
    SaveScenario tall({.depth = 1, .width = 1, .height = 65535, .entries = 2}, PlainFormat,
                      FileName);
    // One pixel at depth 1 still takes a row of 2 bytes, so the length is 2 * 65535 = 131070, or
    // 0x0001FFFE.
    ASSERT_EQ(tall.save(), StatusSuccess);
    file = testkernel::fileBytes(FileName);
    EXPECT_EQ(slice(file, 4, 8), (Bytes{0, 0, 0, 1, 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(slice(file, 16, 4), (Bytes{0, 1, 0xFF, 0xFE})) << "65535 rows of 2 bytes";
    EXPECT_EQ(file.size(), 32u + 6 + 2 * 65535);
}

// The function is called directly, since real files of these sizes would take about 4 GiB. With
// rows of 262140 bytes, 16384 rows give 4294901760, which fits; one more row gives 4295163900,
// which does not, and the result stays at the largest value instead of wrapping.
TEST_F(SaveTest, LengthKeepsAllThirtyTwoBitsOrSaturates) {
    const struct {
        uint64_t bytes;
        uint32_t length;
    } cases[] = {
        {0, 0},
        {6, 6},
        {uint64_t{65536} * 65535, 4294901760u},
        {uint64_t{4 * 65535} * 16384, 4294901760u},
        {UINT32_MAX, UINT32_MAX},
        {uint64_t{4 * 65535} * 16385, 0xFFFFFFFFu},
        {uint64_t{4 * 65535} * 65535, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raster::pixelDataLength(c.bytes), c.length) << c.bytes;
    }
}

// ---------------------------------------------------------------------------
// Rows.

TEST_F(SaveTest, FillBytesCarryWhatTheRowBufferHolds) {
    // Width 3 at depth 8 makes L 4, so every row has one fill byte that the fetched pixels do not
    // cover. The second 0xAB shows that the saver leaves that byte alone between rows as well.
    for (int32_t format : {PlainFormat, RunLengthFormat}) {
        SCOPED_TRACE(format);
        testkernel::reset();
        SaveScenario s({.depth = 8, .width = 3, .height = 2, .entries = 1}, format, FileName);
        // Rows give three pixels only: the fill byte is whatever the row
        // buffer held there (0xAB from the start), and bytes past L are not
        // written.
        s.setRows({{1, 2, 3}, {4, 5, 6}});
        ASSERT_EQ(s.save(), StatusSuccess);
        // No runs and no escape bytes: the encoded stream is the image.
        EXPECT_EQ(slice(testkernel::fileBytes(FileName), 35, SIZE_MAX),
                  (Bytes{1, 2, 3, 0xAB, 4, 5, 6, 0xAB}));
    }
}

// The file is always written top row first. Only RowOrderBottomUp makes the saver fetch from the
// last index down; any other value, known or not, counts as top-down.
TEST_F(SaveTest, RowsGoTopFirstWhateverTheSourceOrder) {
    const Picture picture{.depth = 24, .width = 3, .height = 4, .entries = 0};
    for (int32_t format : {PlainFormat, RunLengthFormat}) {
        SCOPED_TRACE(format);
        testkernel::reset();
        SaveScenario topDown(picture, format, FileName);
        ASSERT_EQ(topDown.save(), StatusSuccess);
        // The file of the top-down source is the yardstick for every other order.
        Bytes reference = testkernel::fileBytes(FileName);
        EXPECT_EQ(topDown.conversion.fetchedRows(), (std::vector<int32_t>{0, 1, 2, 3}));

        // A bottom-up source has its top row at the highest index, so a picture of 4 rows is
        // fetched as 3, 2, 1, 0.
        const struct {
            int32_t rowOrder;
            std::vector<int32_t> fetched;
        } orders[] = {
            {RowOrderBottomUp, {3, 2, 1, 0}},
            {RowOrderTopDown, {0, 1, 2, 3}},
            {0, {0, 1, 2, 3}},
            {2, {0, 1, 2, 3}},
            {3, {0, 1, 2, 3}},
            {5, {0, 1, 2, 3}},
            {-4, {0, 1, 2, 3}},
        };
        for (const auto &order : orders) {
            SCOPED_TRACE(order.rowOrder);
            testkernel::reset();
            SaveScenario s(picture, format, FileName, order.rowOrder);
            ASSERT_EQ(s.save(), StatusSuccess);
            EXPECT_EQ(s.conversion.fetchedRows(), order.fetched);
            // The fetch order alone could be right while the rows land in the wrong places, so the
            // files are compared too.
            EXPECT_EQ(testkernel::fileBytes(FileName), reference) << "the same file";
        }
    }
}

// Header, map and rows all pass through one buffer of 32768 bytes that is written whenever it is
// full. What is left goes out in a final write, which is made even when it has 0 bytes.
TEST_F(SaveTest, PlainRowsGoThroughFullBlocksAndOneFinalWrite) {
    const struct {
        const char *name;
        Picture picture;
        int32_t rowOrder;
        // The expected size of each write. For 100x100 at depth 32 the file has 32 + 40000 = 40032
        // bytes, which makes 32768 and 7264. Two rows of 80000 bytes give 160032: four full blocks
        // and 28960.
        std::vector<int64_t> writes;
    } cases[] = {
        {"100x100 at 32: one full block and the rest",
         {32, 100, 100, 0},
         RowOrderTopDown,
         {32768, 7264}},
        {"1023x8 at 32: exactly one block, final write of 0",
         {32, 1023, 8, 0},
         RowOrderTopDown,
         {32768, 0}},
        {"1023x8 at 32, bottom-up", {32, 1023, 8, 0}, RowOrderBottomUp, {32768, 0}},
        {"rows longer than the buffer",
         {32, 20000, 2, 0},
         RowOrderTopDown,
         {32768, 32768, 32768, 32768, 28960}},
        {"rows of exactly the buffer's size",
         {8, 32768, 2, 0},
         RowOrderTopDown,
         {32768, 32768, 32}},
        {"header and one row fill one block", {8, 32736, 1, 0}, RowOrderTopDown, {32768, 0}},
        {"four bytes past a block", {8, 16370, 2, 0}, RowOrderTopDown, {32768, 4}},
        {"small picture: one write", {8, 3, 2, 256}, RowOrderTopDown, {808}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testkernel::reset();
        // The row order changes only where rows are fetched from, so the bottom-up case must give
        // the same writes as its top-down twin.
        SaveScenario s(c.picture, PlainFormat, FileName, c.rowOrder);
        ASSERT_EQ(s.save(), StatusSuccess);
        EXPECT_EQ(sizesOf(Call::Write), c.writes);
        Bytes file = testkernel::fileBytes(FileName);
        size_t mapLength = c.picture.depth <= 8 ? 3 * static_cast<size_t>(c.picture.entries) : 0;
        // Added up from the picture instead of the writes, so a write of the right size with the
        // wrong content is left to the comparison below.
        EXPECT_EQ(file.size(),
                  32 + mapLength + s.lineLength * static_cast<size_t>(c.picture.height));
        EXPECT_EQ(slice(file, 32 + mapLength, SIZE_MAX), joined(s.pictureRows));
        // A plain save holds a single block however long its rows are; a row longer than the
        // buffer goes out in pieces.
        EXPECT_EQ(sizesOf(Call::Allocate), (std::vector<int64_t>{32768})) << "nothing else held";
        expectReleasedLast(s);
    }
}

// Without rows no fetch is made, yet the file is complete: the header, and a map where the depth
// allows one.
TEST_F(SaveTest, HeightZeroGivesHeaderAndMapOnly) {
    for (int32_t format : {PlainFormat, RunLengthFormat}) {
        for (int32_t depth : {1, 8, 32}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " depth " << depth);
            testkernel::reset();
            SaveScenario s({.depth = depth, .width = 5, .height = 0, .entries = 2}, format,
                           FileName);
            ASSERT_EQ(s.save(), StatusSuccess);
            size_t mapLength = depth <= 8 ? 6 : 0;
            Bytes file = testkernel::fileBytes(FileName);
            EXPECT_EQ(file.size(), 32 + mapLength);
            EXPECT_EQ(slice(file, 8, 4), (Bytes{0, 0, 0, 0}));
            // The conversion is prepared and released all the same, as the release check at the
            // end of the case requires.
            EXPECT_EQ(s.conversion.count(Service::Fetch), 0);
            if (format == PlainFormat) {
                EXPECT_EQ(sizesOf(Call::Write),
                          (std::vector<int64_t>{static_cast<int64_t>(32 + mapLength)}));
            } else {
                // The run-length path writes the header and map on their own and then the stream,
                // so an empty stream still makes a second write of 0 bytes.
                EXPECT_EQ(sizesOf(Call::Write),
                          (std::vector<int64_t>{static_cast<int64_t>(32 + mapLength), 0}));
            }
            expectReleasedLast(s);
        }
    }
}

// Any positive result of prepare lets the save go on, and that result is not passed on: the save
// ends with its own StatusSuccess. Fetch results are treated differently, as the failure table
// shows.
TEST_F(SaveTest, PreparationAboveOneCountsAsSuccess) {
    for (int32_t result : {2, 7, INT32_MAX}) {
        for (int32_t format : {PlainFormat, RunLengthFormat}) {
            for (int32_t height : {0, 2}) {
                SCOPED_TRACE(testing::Message()
                             << result << " format " << format << " height " << height);
                testkernel::reset();
                SaveScenario s({.depth = 8, .width = 2, .height = height, .entries = 1}, format,
                               FileName);
                s.conversion.prepareResult = result;
                EXPECT_EQ(s.save(), StatusSuccess);
                Bytes file = testkernel::fileBytes(FileName);
                // An ASSERT, so the checks below are not made on a file that is too short: 32
                // header bytes and a map of one entry make 35.
                ASSERT_GE(file.size(), 35u) << "the header and map are written";
                // The four bytes that open a Sun raster file, so the header was really written and
                // not just its space.
                EXPECT_EQ(slice(file, 0, 4), (Bytes{0x59, 0xA6, 0x6A, 0x95}));
                if (format == PlainFormat) {
                    EXPECT_EQ(file.size(), 35u + 2 * static_cast<size_t>(height));
                }
                expectReleasedLast(s);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Type 2.

TEST_F(SaveTest, FormatCodeChoosesTheType) {
    // Only 288 gives type 2, and every other code gives type 1. The last case has 288 in its low
    // 16 bits (0x10120), so the comparison must use the whole value; -288 checks that the sign
    // counts.
    const struct {
        int32_t formatCode;
        uint8_t type;
    } cases[] = {{287, 1}, {288, 2}, {289, 1}, {0, 1}, {55, 1}, {-288, 1}, {0x10120, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.formatCode);
        testkernel::reset();
        SaveScenario s({.depth = 8, .width = 4, .height = 2, .entries = 0}, c.formatCode, FileName);
        // Eight zero bytes make the two types differ in size: plain they take 32 + 8 = 40 bytes,
        // as the run 80 07 00 they take 32 + 3 = 35.
        s.setRows({Bytes(4, 0), Bytes(4, 0)});
        ASSERT_EQ(s.save(), StatusSuccess);
        Bytes file = testkernel::fileBytes(FileName);
        EXPECT_EQ(slice(file, 20, 4), (Bytes{0, 0, 0, c.type}));
        EXPECT_EQ(file.size(), c.type == 2 ? 35u : 40u);
    }
}

// The rows, fill bytes included, are joined and encoded as one stream. A run is 80, its length
// less one, and its value, so six 05 across two rows become 80 05 05. A single 80 becomes 80 00. A
// run holds at most 256 bytes, so 400 nines split into 256 (80 FF 09) and 144 (80 8F 09).
TEST_F(SaveTest, RunLengthPixelDataIsOneEncodedStream) {
    const struct {
        const char *name;
        Picture picture;
        std::vector<Bytes> rows;
        Bytes length;  // the header's length word: the bytes of the stream
        Bytes encoded;
    } cases[] = {
        {"every byte 0",
         {8, 4, 2, 2},
         {Bytes(4, 0), Bytes(4, 0)},
         {0, 0, 0, 3},
         {0x80, 0x07, 0x00}},
        {"a run crosses the row boundary",
         {8, 3, 2, 2},
         {{5, 5, 5, 5}, {5, 5, 7, 7}},
         {0, 0, 0, 6},
         {0x80, 0x05, 0x05, 0x80, 0x01, 0x07}},
        {"escape bytes",
         {8, 2, 2, 1},
         {{0x80, 0x01}, {0x80, 0x80}},
         {0, 0, 0, 6},
         {0x80, 0x00, 0x01, 0x80, 0x01, 0x80}},
        {"depth 24", {24, 2, 1, 0}, {{1, 2, 3, 1, 2, 3}}, {0, 0, 0, 6}, {1, 2, 3, 1, 2, 3}},
        {"long run",
         {32, 100, 1, 0},
         {Bytes(400, 9)},
         {0, 0, 0, 6},
         {0x80, 0xFF, 9, 0x80, 0x8F, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testkernel::reset();
        SaveScenario s(c.picture, RunLengthFormat, FileName);
        // The rows are given in full, fill bytes included, so the expected stream follows from the
        // table alone.
        s.setRows(c.rows);
        ASSERT_EQ(s.save(), StatusSuccess);
        Bytes file = testkernel::fileBytes(FileName);
        size_t mapLength = c.picture.depth <= 8 ? 3 * static_cast<size_t>(c.picture.entries) : 0;
        // The size of the joined rows, from which the two larger allocations follow.
        size_t image = s.lineLength * c.rows.size();
        EXPECT_EQ(slice(file, 16, 4), c.length) << "the length of the stream";
        EXPECT_EQ(slice(file, 32, mapLength), mapPlanes(s.conversion.palette, mapLength / 3));
        EXPECT_EQ(slice(file, 32 + mapLength, SIZE_MAX), c.encoded);
        // Two writes in all: the header with the map, then the whole stream. The length word has
        // to be known for the first one, so the encoding must be finished before anything is
        // written.
        EXPECT_EQ(sizesOf(Call::Write),
                  (std::vector<int64_t>{static_cast<int64_t>(32 + mapLength),
                                        static_cast<int64_t>(c.encoded.size())}));
        // Image, twice the image for the encoding, and the output buffer.
        EXPECT_EQ(sizesOf(Call::Allocate),
                  (std::vector<int64_t>{32768, static_cast<int64_t>(2 * image),
                                        static_cast<int64_t>(image)}));
        expectReleasedLast(s);
    }
}

// The image has 240000 bytes, several times the output buffer. The stream must still go out in one
// write, unlike the blocks of a plain save.
TEST_F(SaveTest, RunLengthFileOfALargePictureIsOneWriteOfTheStream) {
    SaveScenario s({.depth = 32, .width = 300, .height = 200, .entries = 0}, RunLengthFormat,
                   FileName, RowOrderBottomUp);
    ASSERT_EQ(s.save(), StatusSuccess);
    Bytes file = testkernel::fileBytes(FileName);
    // Top row first, although the source is bottom-up, because that is the order the saver encodes
    // in.
    Bytes image = joined(s.pictureRows);
    Bytes encoded(2 * image.size());
    // The encoder fills the buffer while the argument is evaluated, and resize then cuts it to the
    // returned length. The buffer needs twice the image's size before that.
    encoded.resize(
        raster::encodeRunLength(image.data(), static_cast<uint32_t>(image.size()), encoded.data()));
    EXPECT_EQ(slice(file, 32, SIZE_MAX), encoded);
    // An ASSERT, because the next line reads the second element.
    ASSERT_EQ(sizesOf(Call::Write).size(), 2u);
    EXPECT_EQ(sizesOf(Call::Write)[1], static_cast<int64_t>(encoded.size()));
    expectReleasedLast(s);
}

// ---------------------------------------------------------------------------
// Every exit: status, calls in order, what is freed, what the file holds.

TEST_F(SaveTest, FailureExitsReleaseEverythingInOrder) {
    using testkernel::Fault;
    using testkernel::FaultKind;
    // 8 bits, 4x2, 2 entries, rows of zeros: L 4, image 8 bytes, encoded
    // buffer 16, header and map 38, encoded stream 80 07 00.
    const Picture small{.depth = 8, .width = 4, .height = 2, .entries = 2};
    // Four rows, so a failure at the third leaves one that must not be fetched any more.
    const Picture taller{.depth = 8, .width = 4, .height = 4, .entries = 2};
    // Rows of 400 bytes. Behind the 32 header bytes, 81 rows reach 32432 and row 82 fills the
    // first block, so a failure of that write comes after 82 fetches.
    const Picture blocks{.depth = 32, .width = 100, .height = 100, .entries = 0};
    // Rows of 80000 bytes, so the first and the second full block are both written while row 1 is
    // being stored.
    const Picture wideRows{.depth = 32, .width = 20000, .height = 2, .entries = 0};
    // 262140 bytes per row times 16385 rows is 4295163900, just past what 32 bits can hold.
    const Picture tooLarge{.depth = 32, .width = 65535, .height = 16385, .entries = 0};
    // One letter per kernel call, so that a sequence in the table reads as a line: O A A A W W F F
    // F C is a run-length save that got as far as its second write.
    const Call O = Call::Open, C = Call::Close, A = Call::Allocate, F = Call::Free, W = Call::Write;

    // Each case names one thing that goes wrong and everything that must follow from it: the
    // status, the kernel calls in order, the sizes freed, the rows fetched and what the file is
    // left with. Buffers are freed in the reverse order of their allocation, and the file is
    // closed after them.
    const struct {
        const char *name;
        int32_t format;
        Picture picture;
        std::vector<Fault> faults;
        // The result for a fetch, by its number counted from 1: {3, -42} lets two rows through and
        // fails the third. Any result other than success ends the save and becomes its status,
        // even 0, 2 or 3.
        std::map<int, int32_t> fetchResults;
        int32_t status;
        std::vector<Call> sequence;
        // The sizes in the order they are freed. For the small run-length picture that is the
        // image of 8, the encoding buffer of 16 and the output buffer of 32768. A block that was
        // not granted must not appear.
        std::vector<int64_t> freed;
        // Includes the fetch that failed. It is 0 when memory runs out, since all buffers are
        // allocated before the first row is asked for.
        int fetches;
        std::optional<size_t> fileSize;  // nothing: no file
    } cases[] = {
        {"file cannot be created",
         PlainFormat,
         small,
         {{Call::Open, 1}},
         {},
         StatusCreateFailed,
         {O},
         {},
         0,
         std::nullopt},
        {"run-length file cannot be created",
         RunLengthFormat,
         small,
         {{Call::Open, 1}},
         {},
         StatusCreateFailed,
         {O},
         {},
         0,
         std::nullopt},
        {"output buffer not granted",
         PlainFormat,
         small,
         {{Call::Allocate, 1}},
         {},
         StatusNoMemory,
         {O, A, C},
         {},
         0,
         0},
        {"run-length output buffer not granted",
         RunLengthFormat,
         small,
         {{Call::Allocate, 1}},
         {},
         StatusNoMemory,
         {O, A, C},
         {},
         0,
         0},
        {"third row not fetched",
         PlainFormat,
         taller,
         {},
         {{3, -42}},
         -42,
         {O, A, F, C},
         {32768},
         3,
         0},
        {"fetch gives 0", PlainFormat, small, {}, {{2, 0}}, 0, {O, A, F, C}, {32768}, 2, 0},
        {"fetch gives 2", PlainFormat, small, {}, {{1, 2}}, 2, {O, A, F, C}, {32768}, 1, 0},
        {"final write short",
         PlainFormat,
         small,
         {{Call::Write, 1, FaultKind::Short}},
         {},
         StatusWriteFailed,
         {O, A, W, F, C},
         {32768},
         2,
         45},
        {"final write fails",
         PlainFormat,
         small,
         {{Call::Write, 1}},
         {},
         StatusWriteFailed,
         {O, A, W, F, C},
         {32768},
         2,
         0},
        {"first full block short",
         PlainFormat,
         blocks,
         {{Call::Write, 1, FaultKind::Short}},
         {},
         StatusWriteFailed,
         {O, A, W, F, C},
         {32768},
         82,
         32767},
        {"second full block fails inside a row",
         PlainFormat,
         wideRows,
         {{Call::Write, 2}},
         {},
         StatusWriteFailed,
         {O, A, W, W, F, C},
         {32768},
         1,
         32768},
        {"final write after full blocks short",
         PlainFormat,
         blocks,
         {{Call::Write, 2, FaultKind::Short, 100}},
         {},
         StatusWriteFailed,
         {O, A, W, W, F, C},
         {32768},
         100,
         32768 + 7164},
        {"header write short",
         RunLengthFormat,
         small,
         {{Call::Write, 1, FaultKind::Short}},
         {},
         StatusWriteFailed,
         {O, A, A, A, W, F, F, F, C},
         {8, 16, 32768},
         2,
         37},
        {"encoded buffer not granted",
         RunLengthFormat,
         small,
         {{Call::Allocate, 2}},
         {},
         StatusNoMemory,
         {O, A, A, F, C},
         {32768},
         0,
         0},
        {"image buffer not granted",
         RunLengthFormat,
         small,
         {{Call::Allocate, 3}},
         {},
         StatusNoMemory,
         {O, A, A, A, F, F, C},
         {16, 32768},
         0,
         0},
        {"run-length row not fetched",
         RunLengthFormat,
         small,
         {},
         {{2, -7}},
         -7,
         {O, A, A, A, F, F, F, C},
         {8, 16, 32768},
         2,
         0},
        {"run-length fetch gives 3",
         RunLengthFormat,
         small,
         {},
         {{1, 3}},
         3,
         {O, A, A, A, F, F, F, C},
         {8, 16, 32768},
         1,
         0},
        {"encoded write short",
         RunLengthFormat,
         small,
         {{Call::Write, 2, FaultKind::Short}},
         {},
         StatusWriteFailed,
         {O, A, A, A, W, W, F, F, F, C},
         {8, 16, 32768},
         2,
         40},
        {"image larger than the kernel's sizes",
         RunLengthFormat,
         tooLarge,
         {},
         {},
         StatusNoMemory,
         {O, A, F, C},
         {32768},
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testkernel::reset();
        SaveScenario s(c.picture, c.format, FileName);
        // Width 4 marks the small pictures, whose sizes in the table assume rows of zeros: the
        // stream is then 3 bytes, and a second write that is one byte short leaves 38 + 2 = 40.
        // The other pictures keep the scenario's own rows.
        if (c.picture.width == 4)
            s.setRows(std::vector<Bytes>(static_cast<size_t>(c.picture.height), Bytes(4, 0)));
        s.conversion.fetchResults = c.fetchResults;
        // Added after the reset at the top of the case, so the call numbers in a fault count from
        // this save's first call.
        for (const Fault &fault : c.faults) testkernel::addFault(fault);
        EXPECT_EQ(s.save(), c.status);
        // The whole sequence is compared, so a write tried again after a failure, or a buffer
        // freed after the close, would show.
        EXPECT_EQ(testkernel::callSequence(), c.sequence);
        EXPECT_EQ(sizesOf(Call::Free), c.freed);
        EXPECT_EQ(s.conversion.count(Service::Fetch), c.fetches);
        // A failed save does not remove its file: whatever was written before the failure stays.
        // Only a failed create leaves no file at all.
        if (c.fileSize) {
            EXPECT_EQ(testkernel::fileBytes(FileName).size(), *c.fileSize);
        } else {
            EXPECT_FALSE(testkernel::hasFile(FileName));
        }
        // The conversion must be released on each of these exits too, after the close and so after
        // the last kernel call.
        expectReleasedLast(s);
    }
}

// The file is created before the image size is found to be too large, so the refusal leaves it
// there with no bytes in it. This differs from the width and height limits, which are checked
// before the file is created.
TEST_F(SaveTest, TooLargeRunLengthImageLeavesAnEmptyFile) {
    SaveScenario s({.depth = 32, .width = 65535, .height = 16385, .entries = 0}, RunLengthFormat,
                   FileName);
    EXPECT_EQ(s.save(), StatusNoMemory);
    // Asked separately, so that an existing empty file is told apart from no file.
    EXPECT_TRUE(testkernel::hasFile(FileName));
    EXPECT_EQ(testkernel::fileBytes(FileName), Bytes{});
    expectReleasedLast(s);
}

}  // namespace
