// The palette a load gives the bitmap, by map type, map length and depth,
// and where each case leaves the file for the pixel data.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load_harness.h"
#include "raster/color_map.h"
#include "support/kernel_fixture.h"

namespace {

using namespace loadtest;
using testkernel::Call;
using testkernel::Fault;
using testkernel::FaultKind;

using ColorMapTest = testkernel::FreshKernel;

struct Rgb {
    uint8_t red, green, blue;
};

// The palette bytes the kernel should receive: blue, green, red, 0.
Bytes paletteBytes(const std::vector<Rgb> &entries) {
    Bytes out;
    for (Rgb e : entries) out.insert(out.end(), {e.blue, e.green, e.red, 0});
    return out;
}

std::vector<Rgb> greys(uint32_t count, uint32_t step) {
    std::vector<Rgb> out;
    for (uint32_t i = 0; i < count; ++i) {
        auto v = static_cast<uint8_t>(i * step);
        out.push_back({v, v, v});
    }
    return out;
}

// A map of type 1 in planes from entries (red plane, green, blue), with
// extra bytes behind the blue plane.
Bytes planes(const std::vector<Rgb> &entries, size_t extra = 0) {
    Bytes out;
    for (Rgb e : entries) out.push_back(e.red);
    for (Rgb e : entries) out.push_back(e.green);
    for (Rgb e : entries) out.push_back(e.blue);
    out.insert(out.end(), extra, 0xEE);
    return out;
}

std::vector<Rgb> someEntries(size_t count) {
    std::vector<Rgb> out;
    Bytes bytes = pattern(3 * count, 11);
    for (size_t i = 0; i < count; ++i) {
        out.push_back({bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
    }
    return out;
}

struct MapCase {
    std::string what;
    uint32_t mapType;
    uint32_t depth;
    Bytes map;                 // the map length is its size
    std::vector<Rgb> palette;  // empty: no palette installed
    size_t dataStart;          // where the first row begins
};

// Loads a one-row picture behind the map and checks palette, entry count
// and the first row's bytes.
void checkMap(const MapCase &c) {
    SCOPED_TRACE(c.what);
    testkernel::reset();
    const uint32_t width = c.depth == 1 ? 16 : c.depth == 4 ? 4 : 2;  // rows of 2, 2 or 2d/8 bytes
    Bytes pixels = pattern(64, 5);
    Bytes file = rasterFile({.width = width,
                             .height = 1,
                             .depth = c.depth,
                             .mapType = c.mapType,
                             .mapLength = static_cast<uint32_t>(c.map.size())},
                            c.map, pixels);
    LoadOutcome outcome = load(file);
    ASSERT_EQ(outcome.status, StatusSuccess);
    // The rule hosts ask without a load gives the count the load installs.
    EXPECT_EQ(raster::paletteEntryCount(c.mapType, static_cast<uint32_t>(c.map.size()),
                                        static_cast<int32_t>(c.depth)),
              c.palette.size());
    // And the same for where the rows begin.
    EXPECT_EQ(raster::pixelDataOffset(c.mapType, static_cast<uint32_t>(c.map.size())), c.dataStart);
    if (c.palette.empty()) {
        EXPECT_EQ(testkernel::countOf(Call::SetPalette), 0);
        EXPECT_EQ(outcome.bitmap.paletteEntryCount, Untouched);
    } else {
        EXPECT_EQ(testkernel::countOf(Call::SetPalette), 1);
        EXPECT_EQ(outcome.bitmap.paletteEntryCount, static_cast<int32_t>(c.palette.size()));
        EXPECT_EQ(installedPalette(), paletteBytes(c.palette));
    }
    ASSERT_EQ(outcome.rows.size(), 1u);
    Bytes expected(file.begin() + static_cast<std::ptrdiff_t>(c.dataStart),
                   file.begin() + static_cast<std::ptrdiff_t>(c.dataStart + outcome.rowLength));
    EXPECT_EQ(outcome.rows[0].bytes, expected);
}

TEST_F(ColorMapTest, SourceByMapTypeLengthAndDepth) {
    const auto e256 = someEntries(256), e255 = someEntries(255), e16 = someEntries(16);
    const std::vector<Rgb> whiteBlack = {{255, 255, 255}, {0, 0, 0}};
    const std::vector<Rgb> nearBlack = {{0, 1, 2}, {3, 4, 5}};
    const std::vector<MapCase> cases = {
        // Map type 1: the file's planes, whatever the depth.
        {"planes 768 at depth 8", 1, 8, planes(e256), e256, 32 + 768},
        {"planes 767 at depth 8", 1, 8, planes(e255, 2), e255, 32 + 767},
        {"planes 3", 1, 8, {7, 8, 9}, {{7, 8, 9}}, 35},
        {"planes 6 at depth 1",
         1,
         1,
         {0x00, 0xFF, 0x10, 0x20, 0x30, 0x40},
         {{0x00, 0x10, 0x30}, {0xFF, 0x20, 0x40}},
         38},
        {"planes 48 at depth 4", 1, 4, planes(e16), e16, 80},
        {"planes at depth 24", 1, 24, planes(e16), e16, 80},
        {"planes at depth 32", 1, 32, planes(someEntries(2), 1), someEntries(2), 39},
        {"planes of 2 bytes", 1, 8, {1, 2}, {}, 34},
        {"planes of 1 byte", 1, 1, {1}, {}, 33},
        // Map type 1 with no map: as map type 0.
        {"planes of 0 bytes at depth 1", 1, 1, {}, whiteBlack, 32},
        {"planes of 0 bytes at depth 8", 1, 8, {}, greys(256, 1), 32},
        // Map type 2: passed over; fixed tables for depths 1 and 8.
        {"raw at depth 1", 2, 1, Bytes(12, 0xAA), nearBlack, 44},
        {"raw at depth 8", 2, 8, Bytes(12, 0xAA), greys(16, 17), 44},
        {"raw of 0 bytes at depth 8", 2, 8, {}, greys(16, 17), 32},
        {"raw at depth 4", 2, 4, Bytes(9, 0xAA), {}, 41},
        {"raw at depth 24", 2, 24, Bytes(768, 0xAA), {}, 800},
        // Every other map type: nothing read, data at 32 whatever the length.
        {"none at depth 1", 0, 1, {}, whiteBlack, 32},
        {"none at depth 8", 0, 8, {}, greys(256, 1), 32},
        {"none at depth 4", 0, 4, {}, {}, 32},
        {"none at depth 24", 0, 24, {}, {}, 32},
        {"none at depth 32", 0, 32, {}, {}, 32},
        {"none with a map length", 0, 8, Bytes(12, 0xAA), greys(256, 1), 32},
        {"type 3 at depth 8", 3, 8, Bytes(6, 0xAA), greys(256, 1), 32},
        {"type 7 at depth 1", 7, 1, {}, whiteBlack, 32},
        {"type 65535 at depth 1", 65535, 1, Bytes(6, 0xAA), whiteBlack, 32},
    };
    for (const MapCase &c : cases) checkMap(c);
}

TEST_F(ColorMapTest, LongPlanesGiveTheFirst256EntriesOfEachPlane) {
    // n entries per plane; entry i: red at i, green at n + i, blue at 2n + i.
    for (size_t n : {257u, 300u, 1000u, 21844u}) {
        for (size_t extra : {0u, 1u, 2u}) {
            auto entries = someEntries(n);
            std::vector<Rgb> first(entries.begin(), entries.begin() + 256);
            checkMap({"planes of " + std::to_string(n) + " + " + std::to_string(extra), 1, 8,
                      planes(entries, extra), first, 32 + 3 * n + extra});
        }
    }
    // The longest map a header can give: 65535 bytes.
    auto longest = someEntries(21845);
    checkMap({"65535 bytes", 1, 8, planes(longest),
              std::vector<Rgb>(longest.begin(), longest.begin() + 256), 32 + 65535});
    // 769 and 770 bytes: 256 entries and one or two bytes that belong to none.
    auto entries = someEntries(256);
    checkMap({"769 bytes", 1, 8, planes(entries, 1), entries, 32 + 769});
    checkMap({"770 bytes", 1, 8, planes(entries, 2), entries, 32 + 770});
}

TEST_F(ColorMapTest, ShortPlanesAreAReadFailure) {
    struct Case {
        std::string what;
        size_t mapLength;
        size_t present;  // map bytes in the file
    };
    const Case cases[] = {
        {"768 with 767", 768, 767},
        {"6 with 0", 6, 0},
        {"3 with 2", 3, 2},
        {"long map cut in its red plane", 3000, 100},
        {"long map cut in its blue plane", 3000, 2500},
        {"long map cut behind its kept bytes", 3000, 2999},
        {"65535 with 65534", 65535, 65534},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkernel::reset();
        Bytes file = rasterFile({.width = 2,
                                 .height = 1,
                                 .depth = 8,
                                 .mapType = 1,
                                 .mapLength = static_cast<uint32_t>(c.mapLength)},
                                pattern(c.present), {});
        LoadOutcome outcome = load(file);
        EXPECT_EQ(outcome.status, StatusReadFailed);
        EXPECT_EQ(testkernel::countOf(Call::SetPalette), 0);
        EXPECT_EQ(testkernel::countOf(Call::Allocate), 0);
        EXPECT_EQ(testkernel::countOf(Call::Close), 1);
        EXPECT_EQ(outcome.bitmap.paletteEntryCount, Untouched);
        EXPECT_EQ(outcome.bitmap.rowOrder, Untouched);
    }
}

TEST_F(ColorMapTest, MapReadIsOneReadOfTheMapLength) {
    auto entries = someEntries(16);
    LoadOutcome outcome =
        load(rasterFile({.width = 2, .height = 1, .depth = 8, .mapType = 1, .mapLength = 48},
                        planes(entries), pattern(2)));
    ASSERT_EQ(outcome.status, StatusSuccess);
    const auto &calls = testkernel::calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[3].call, Call::Read);
    EXPECT_EQ(calls[3].argument1, 10);
    EXPECT_EQ(calls[4].call, Call::Read);
    EXPECT_EQ(calls[4].argument1, 48);
}

TEST_F(ColorMapTest, RawMapIsPassedOverBySeeking) {
    LoadOutcome outcome =
        load(rasterFile({.width = 2, .height = 1, .depth = 8, .mapType = 2, .mapLength = 12},
                        Bytes(12, 0xAA), pattern(2)));
    ASSERT_EQ(outcome.status, StatusSuccess);
    const auto &calls = testkernel::calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[4].call, Call::Seek);
    EXPECT_EQ(calls[4].argument1, 12);
    EXPECT_EQ(calls[4].argument2, 1);
    // Nothing but the header fields and the one block of pixel data is read.
    EXPECT_EQ(testkernel::countOf(Call::Read), 2);
}

TEST_F(ColorMapTest, PaletteIsInstalledBeforeTheMarksAndTheBuffers) {
    LoadOutcome outcome = load(rasterFile({.width = 2, .height = 1, .depth = 8}, {}, pattern(2)));
    ASSERT_EQ(outcome.status, StatusSuccess);
    std::vector<Call> sequence = testkernel::callSequence();
    auto palette = std::find(sequence.begin(), sequence.end(), Call::SetPalette);
    auto allocate = std::find(sequence.begin(), sequence.end(), Call::Allocate);
    EXPECT_LT(palette, allocate);
}

TEST_F(ColorMapTest, PaletteStaysWhenTheLoadFailsLater) {
    auto entries = someEntries(4);
    LoadOutcome outcome =
        load(rasterFile({.width = 2, .height = 1, .depth = 8, .mapType = 1, .mapLength = 12},
                        planes(entries), pattern(2)),
             {.faults = {Fault{Call::Allocate, 2}}});
    EXPECT_EQ(outcome.status, StatusNoMemory);
    EXPECT_EQ(outcome.bitmap.paletteEntryCount, 4);
    EXPECT_EQ(installedPalette(), paletteBytes(entries));
    Bytes kept(reinterpret_cast<const uint8_t *>(outcome.bitmap.palette),
               reinterpret_cast<const uint8_t *>(outcome.bitmap.palette) + 16);
    EXPECT_EQ(kept, paletteBytes(entries));
}

}  // namespace
