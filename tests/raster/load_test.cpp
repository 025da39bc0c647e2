// fltLoad over the test kernel: the checks before the open, the kernel
// calls of a load, rows at every depth and type, the fill-byte rule, the
// callback's arguments and its stop, every failure exit, and hostile files.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load_harness.h"
#include "support/kernel_fixture.h"

namespace {

using namespace loadtest;
using testbytes::HeaderFields;
using testkernel::Call;
using testkernel::Fault;
using testkernel::FaultKind;

using LoadTest = testkernel::FreshKernel;

// An 8-bit file of type 1 with rows of 4 bytes and the default grey ramp.
Bytes smallFile(uint32_t height = 3, uint32_t type = 1) {
    // The 4-byte rows are even already, so the fill-byte rule cannot change their length. Three
    // rows make a file of 32 + 12 = 44 bytes.
    return rasterFile({.width = 4, .height = height, .depth = 8, .type = type}, {},
                      pattern(4 * height));
}

// --- Checks before anything is opened ---------------------------------------

TEST_F(LoadTest, NullRequestTouchesNothing) {
    EXPECT_EQ(fltLoad(nullptr), StatusNullRequest);
    EXPECT_TRUE(testkernel::calls().empty());
}

TEST_F(LoadTest, BitmapDepthIsCheckedBeforeTheOpen) {
    struct Case {
        int32_t depth;
        int32_t status;
    };
    // A refused depth gives -27 with no kernel call; an accepted one gets
    // as far as the file's own depth, which is 8 here.
    for (Case c : {Case{1, 1},
                   {4, 1},
                   {8, 1},
                   {16, 1},
                   {24, 1},
                   {32, 1},
                   {0, -27},
                   {2, -27},
                   {3, -27},
                   {7, -27},
                   {15, -27},
                   {17, -27},
                   {25, -27},
                   {31, -27},
                   {64, -27},
                   {-8, -27}}) {
        SCOPED_TRACE(c.depth);
        testkernel::reset();
        LoadOutcome outcome = load(smallFile(), {.bitmapDepth = c.depth});
        EXPECT_EQ(outcome.status, c.status);
        if (c.status != StatusSuccess) {
            // The harness clears the call record after its own probe of the file, so an empty
            // record here speaks for fltLoad alone.
            EXPECT_TRUE(testkernel::calls().empty());
        }
    }
}

TEST_F(LoadTest, FileInformationIsCheckedBeforeTheOpen) {
    struct Case {
        const char *what;
        std::function<void(FileInfoRecord &)> edit;
    };
    // The file itself stays valid; the edit changes the record after the probe, and the harness
    // then copies width and height from the edited record into the bitmap.
    const Case cases[] = {
        {"format id 0", [](FileInfoRecord &i) { i.formatId = 0; }},
        {"format id 288", [](FileInfoRecord &i) { i.formatId = RasterRleFormatId; }},
        {"negative width", [](FileInfoRecord &i) { i.width = -1; }},
        {"negative height", [](FileInfoRecord &i) { i.height = -5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkernel::reset();
        LoadOutcome outcome = load(smallFile(), {.editInfo = c.edit});
        EXPECT_EQ(outcome.status, StatusInvalidFormat);
        EXPECT_TRUE(testkernel::calls().empty());
        // A refused load must leave the harness's mark in place, which shows that the bitmap was
        // not written before the checks were through.
        EXPECT_EQ(outcome.bitmap.rowOrder, Untouched);
    }
}

TEST_F(LoadTest, MissingFileInformationIsInvalidFormat) {
    testkernel::putFile("a.ras", smallFile());
    // The request is built by hand because the harness fills in a file information pointer for
    // each load. The bitmap depth of 8 passes the depth check, so the null pointer is what causes
    // the refusal.
    BitmapDescriptor bitmap{};
    bitmap.bitsPerPixel = 8;
    LoadRequest request{"a.ras",
                        &bitmap,
                        [](FileInfoRecord *, BitmapDescriptor *, uint8_t *, uint32_t, int32_t,
                           int32_t, void *) { return int32_t{StatusSuccess}; },
                        nullptr,
                        16,
                        nullptr};
    EXPECT_EQ(fltLoad(&request), StatusInvalidFormat);
    EXPECT_TRUE(testkernel::calls().empty());
}

// --- The kernel calls of a load ---------------------------------------------

struct Expected {
    // The arguments' meaning depends on the call. Seek has the offset and then the origin (0
    // start, 1 current position, 2 end); Read, Allocate and Free have a byte count first;
    // SetPalette has the first entry and the number of entries.
    Call call;
    int64_t argument1;
    int64_t argument2;
};

// Compares the full call record in order, so an added, dropped or moved kernel call fails the
// test. File names are not compared.
void expectCalls(const std::vector<Expected> &expected) {
    const auto &calls = testkernel::calls();
    // Stops before the loop can index past the shorter list. An ASSERT in a helper returns from
    // the helper only; the calling test goes on.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].call, expected[i].call) << testkernel::callName(calls[i].call);
        EXPECT_EQ(calls[i].argument1, expected[i].argument1);
        EXPECT_EQ(calls[i].argument2, expected[i].argument2);
    }
}

TEST_F(LoadTest, PlainLoadMakesTheseKernelCalls) {
    // Depth 8, map of 2 entries (6 bytes), width 3 (odd rows, with fill
    // bytes), 2 rows; a read buffer of 5 bytes.
    Bytes map = {1, 2, 3, 4, 5, 6};
    LoadOutcome outcome =
        load(rasterFile({.width = 3, .height = 2, .depth = 8, .mapType = 1, .mapLength = 6}, map,
                        pattern(8)),
             {.readBufferSize = 5});
    ASSERT_EQ(outcome.status, StatusSuccess);
    const auto &calls = testkernel::calls();
    // The name is checked here because expectCalls leaves it out.
    EXPECT_EQ(calls[0].name, "load.ras");
    // The map ends at 32 + 6 = 38. Two rows of 3 would end at 44, but the file has 46 bytes, so
    // rows are padded to 4. The 8 pixel bytes then need two blocks of 5; the second read asks for
    // the full 5 although 3 bytes remain. Blocks are freed in the reverse order of their
    // allocation, and the file is closed last.
    expectCalls({
        {Call::Open, 0x8000, 0x100},
        {Call::Seek, 0, 2},  // file size
        {Call::Seek, 22, 0},
        {Call::Read, 10, 0},  // type, map type, map length
        {Call::Read, 6, 0},   // the map
        {Call::Seek, 0, 1},   // fill byte: data start,
        {Call::Seek, 0, 2},   // end,
        {Call::Seek, 38, 0},  // back to the data start
        {Call::SetPalette, 0, 2},
        {Call::Allocate, 5, 0},  // read buffer
        {Call::Seek, 0, 1},
        {Call::Read, 5, 0},      // first block
        {Call::Allocate, 4, 0},  // row buffer
        {Call::Read, 5, 0},      // second block, read as soon as the first is used up
        {Call::Free, 4, 0},
        {Call::Free, 5, 0},
        {Call::Close, 0, 0},
    });
    EXPECT_EQ(outcome.rows.size(), 2u);
}

TEST_F(LoadTest, RunLengthLoadDecodesBeforeTheFirstRow) {
    Bytes image = pattern(12);
    // The 12 picture bytes are expected to take 12 stream bytes, which is three blocks of 4 plus
    // the read that follows the last byte. Type 2 makes no fill-byte seeks. The row buffer is
    // allocated last, and the harness depends on that: it takes the latest allocation before the
    // first row as the row length.
    LoadOutcome outcome =
        load(rasterFile({.width = 6, .height = 2, .depth = 8, .type = 2}, {}, encoded(image)),
             {.readBufferSize = 4});
    ASSERT_EQ(outcome.status, StatusSuccess);
    expectCalls({
        {Call::Open, 0x8000, 0x100},
        {Call::Seek, 0, 2},
        {Call::Seek, 22, 0},
        {Call::Read, 10, 0},
        {Call::SetPalette, 0, 256},
        {Call::Allocate, 4, 0},  // read buffer
        {Call::Seek, 0, 1},
        {Call::Read, 4, 0},
        {Call::Allocate, 18, 0},  // decoded buffer: (2 + 1) x 6
        {Call::Read, 4, 0},
        {Call::Read, 4, 0},
        {Call::Read, 4, 0},      // the twelfth byte taken reads the next block at once
        {Call::Allocate, 6, 0},  // row buffer
        {Call::Free, 18, 0},
        {Call::Free, 6, 0},
        {Call::Free, 4, 0},
        {Call::Close, 0, 0},
    });
    EXPECT_EQ(rowBytes(outcome), rowsOf(image, 6, 2));
}

// --- Rows at every depth and type --------------------------------------------

TEST_F(LoadTest, EveryDepthAndTypeHandsOverTheStoredRows) {
    struct DepthCase {
        uint32_t depth;
        uint32_t width;
        size_t lineLength;  // padded to even
    };
    // Row bytes are the row's bits rounded up to whole bytes and then to an even count. Width 17
    // at 1 bit needs 3 bytes and gets 4; width 9 at 4 bits needs 5 and gets 6; width 3 at 24 bits
    // needs 9 and gets 10. The list mixes such rows with ones that are even from the start.
    const DepthCase depths[] = {{1, 20, 4}, {1, 17, 4},  {4, 7, 4},   {4, 9, 6},  {8, 5, 6},
                                {8, 6, 6},  {24, 3, 10}, {24, 4, 12}, {32, 3, 12}};
    // Of these types only 2 is decoded and only 3 changes the colour order. The others, including
    // values as odd as 65535, must load as plain rows.
    const uint32_t types[] = {0, 1, 2, 3, 4, 5, 6, 255, 65535};
    for (const DepthCase &d : depths) {
        for (uint32_t type : types) {
            SCOPED_TRACE("depth " + std::to_string(d.depth) + " width " + std::to_string(d.width) +
                         " type " + std::to_string(type));
            testkernel::reset();
            const uint32_t height = 5;
            // The image is built with the fill bytes in it. A plain file whose rows are odd is
            // thus longer than an exact fit, and the loader has to pick the padded length.
            Bytes image = pattern(d.lineLength * height, d.depth + type);
            Bytes pixels = type == 2 ? encoded(image) : image;
            LoadOutcome outcome = load(rasterFile(
                {.width = d.width, .height = height, .depth = d.depth, .type = type}, {}, pixels));
            ASSERT_EQ(outcome.status, StatusSuccess);
            EXPECT_EQ(outcome.rowLength, d.lineLength);
            EXPECT_EQ(rowBytes(outcome), rowsOf(image, d.lineLength, height));
            EXPECT_EQ(outcome.bitmap.rowOrder, RowOrderTopDown);
            EXPECT_EQ(outcome.bitmap.colorOrder, type == 3 ? ColorOrderRgb : ColorOrderBgr);
            // Both kinds hold a read buffer and a row buffer; type 2 adds the decoded buffer.
            EXPECT_EQ(testkernel::countOf(Call::Allocate), type == 2 ? 3 : 2);
        }
    }
}

TEST_F(LoadTest, FileDepthWithoutRowLayoutIsRefusedAfterTheOpen) {
    for (uint32_t depth : {0u, 2u, 3u, 12u, 15u, 16u, 31u, 48u, 65535u}) {
        SCOPED_TRACE(depth);
        testkernel::reset();
        // The bitmap depth has to be given here. By default the harness copies the file's depth
        // into the bitmap, and a depth such as 2 would be refused before the open. With 16 the
        // first check passes and the load gets as far as the file's own depth.
        LoadOutcome outcome =
            load(rasterFile({.width = 4, .height = 2, .depth = depth}, {}, pattern(16)),
                 {.bitmapDepth = 16});
        EXPECT_EQ(outcome.status, StatusInvalidFormat);
        EXPECT_EQ(testkernel::countOf(Call::Open), 1);
        EXPECT_EQ(testkernel::countOf(Call::Close), 1);
        // The depth is checked before the palette is installed and before memory is requested, so
        // closing the file is the only cleanup due.
        EXPECT_EQ(testkernel::countOf(Call::Allocate), 0);
        EXPECT_EQ(testkernel::countOf(Call::SetPalette), 0);
        EXPECT_EQ(outcome.bitmap.paletteEntryCount, Untouched);
        EXPECT_EQ(outcome.bitmap.rowOrder, Untouched);
        EXPECT_EQ(outcome.bitmap.colorOrder, Untouched);
    }
}

TEST_F(LoadTest, DeepRowsArriveInFileOrderWhateverTheColorOrder) {
    Bytes pixels = {10, 20, 30, 40, 50, 60};  // two 24-bit pixels
    for (uint32_t type : {1u, 3u}) {
        testkernel::reset();
        LoadOutcome outcome =
            load(rasterFile({.width = 2, .height = 1, .depth = 24, .type = type}, {}, pixels));
        ASSERT_EQ(outcome.rows.size(), 1u);
        // The bytes are not swapped for either type. Whoever receives the rows has to read the
        // bitmap's colour order to know which end of a pixel is red.
        EXPECT_EQ(outcome.rows[0].bytes, pixels);
        EXPECT_EQ(outcome.bitmap.colorOrder, type == 3 ? ColorOrderRgb : ColorOrderBgr);
    }
}

TEST_F(LoadTest, BitmapSizeAndDepthAreNotWritten) {
    // Height 9 and depth 32 differ from the file's 3 and 8, so a loader that copied the file's
    // values into the bitmap would show.
    LoadOutcome outcome = load(smallFile(), {.bitmapHeight = 9, .bitmapDepth = 32});
    ASSERT_EQ(outcome.status, StatusSuccess);
    EXPECT_EQ(outcome.bitmap.width, 4);
    EXPECT_EQ(outcome.bitmap.height, 9);
    EXPECT_EQ(outcome.bitmap.bitsPerPixel, 32);
}

TEST_F(LoadTest, WidthZeroGivesEmptyRows) {
    for (uint32_t type : {1u, 2u}) {
        SCOPED_TRACE(type);
        testkernel::reset();
        LoadOutcome outcome =
            load(rasterFile({.width = 0, .height = 3, .depth = 24, .type = type}, {}, pattern(4)));
        ASSERT_EQ(outcome.status, StatusSuccess);
        EXPECT_EQ(outcome.rowLength, 0u);
        // A row length of 0 does not cut the load short: the callback still runs once for each of
        // the 3 rows, with nothing in them.
        EXPECT_EQ(rowBytes(outcome), std::vector<Bytes>(3));
    }
}

// --- The fill-byte rule -------------------------------------------------------

TEST_F(LoadTest, OddRowsKeepTheirLengthOnlyWhenTheyFillTheFileExactly) {
    // 1 bit, width 20: 3 row bytes; 4 rows.
    struct Case {
        size_t fileSize;
        size_t lineLength;
    };
    // Four rows of 3 bytes behind the header end at 32 + 12 = 44, and just that size keeps rows of
    // 3. One byte less or more gives padded rows of 4, so the rule is an exact match, not a
    // minimum size. 48 is the size of a file that stores its fill bytes.
    for (Case c : {Case{44, 3}, {45, 4}, {48, 4}, {43, 4}, {60, 4}}) {
        SCOPED_TRACE(c.fileSize);
        testkernel::reset();
        Bytes file =
            rasterFile({.width = 20, .height = 4, .depth = 1}, {}, pattern(c.fileSize - 32));
        LoadOutcome outcome = load(file);
        ASSERT_EQ(outcome.status, StatusSuccess);
        EXPECT_EQ(outcome.rowLength, c.lineLength);
        Bytes data(file.begin() + 32, file.end());
        // Where the chosen length asks for more than the file holds, as with 43 or 45 bytes, the
        // missing end of the last row is expected as zeros.
        EXPECT_EQ(rowBytes(outcome), rowsOf(data, c.lineLength, 4));
    }
}

TEST_F(LoadTest, ExactFitCountsFromBehindTheColorMap) {
    // Width 3 at depth 8, 2 rows, behind a 6-byte map: 32 + 6 + 6 bytes.
    Bytes file = rasterFile({.width = 3, .height = 2, .depth = 8, .mapType = 1, .mapLength = 6},
                            Bytes(6, 9), pattern(6));
    // With the map counted, the data starts at 38 and 38 + 2 x 3 = 44 is the file's size, so the
    // rows stay at 3 bytes.
    LoadOutcome outcome = load(file);
    EXPECT_EQ(outcome.rowLength, 3u);
    // Map type 0 with a map length: the data starts at 32, so the same file
    // is 12 bytes of data and does not fit 2 rows of 3 exactly.
    testkernel::reset();
    // Byte 27 is the low byte of the map type field, which starts at offset 24 and is stored with
    // its high byte first.
    file[27] = 0;  // map type 0
    outcome = load(file);
    EXPECT_EQ(outcome.rowLength, 4u);
}

TEST_F(LoadTest, RunLengthRowsAreAlwaysEven) {
    // 8 bits, width 5: L = 6 whatever the file's size.
    Bytes image = pattern(18);
    for (size_t extra : {0u, 1u, 3u}) {
        SCOPED_TRACE(extra);
        testkernel::reset();
        Bytes stream = encoded(image);
        // Bytes behind the picture's stream decode past its rows and are dropped.
        stream.insert(stream.end(), extra, 0x11);
        // The decoded buffer has room for (3 + 1) x 6 = 24 bytes. The picture takes 18, so up to 3
        // extra bytes land in the spare fourth row, which is not handed over.
        LoadOutcome outcome =
            load(rasterFile({.width = 5, .height = 3, .depth = 8, .type = 2}, {}, stream));
        EXPECT_EQ(outcome.rowLength, 6u);
        EXPECT_EQ(rowBytes(outcome), rowsOf(image, 6, 3));
    }
    // A stream of exactly 3 x 5 bytes does not make L odd either.
    testkernel::reset();
    // At type 1 this file would be an exact fit, 32 + 3 x 5 = 47 bytes, and would keep rows of 5.
    LoadOutcome outcome =
        load(rasterFile({.width = 5, .height = 3, .depth = 8, .type = 2}, {}, pattern(15)));
    EXPECT_EQ(outcome.rowLength, 6u);
}

TEST_F(LoadTest, AnEndTheSeekCannotTellTakesTheStreamToTheFullBufferAndRowsWithFillBytes) {
    // Past a 32-bit position the kernel's seek to the end gives -1. The
    // first seek of a load is the one to the end that gives the file size;
    // a plain file's fill-byte rule seeks to the end once more (the fourth
    // seek, after the header seek and the one that finds the data start).
    Bytes image = pattern(18);  // 3 rows of 6 (width 5 at 8 bits, fill bytes)
    Bytes stream = encoded(image);
    // Without a known file size the decoder has no end of stream to stop at and runs until the
    // decoded buffer of 24 bytes is full. Behind the 18 picture bytes it is fed zeros, which fall
    // into the spare fourth row, so the three rows handed over are unchanged.
    LoadOutcome outcome =
        load(rasterFile({.width = 5, .height = 3, .depth = 8, .type = 2}, {}, stream),
             {.readBufferSize = 7, .faults = {Fault{Call::Seek, 1}}});
    ASSERT_EQ(outcome.status, StatusSuccess);
    EXPECT_EQ(rowBytes(outcome), rowsOf(image, 6, 3));

    // Rows that fill the file exactly without fill bytes are read with them
    // when the end cannot be told.
    testkernel::reset();
    Bytes plain = pattern(15);
    // Both seeks to the end fail here. The 47 bytes would be an exact fit for rows of 5, but that
    // cannot be established, so rows are cut at 6: the second row starts at data byte 6, not 5,
    // and the last 3 of the 18 bytes are zero.
    outcome = load(rasterFile({.width = 5, .height = 3, .depth = 8}, {}, plain),
                   {.faults = {Fault{Call::Seek, 1}, Fault{Call::Seek, 4}}});
    ASSERT_EQ(outcome.status, StatusSuccess);
    EXPECT_EQ(outcome.rowLength, 6u);
    EXPECT_EQ(rowBytes(outcome), rowsOf(plain, 6, 3));
}

// --- The callback's arguments ---------------------------------------------------

TEST_F(LoadTest, FlagsAndRowIndexes) {
    struct Case {
        uint32_t height;
        std::vector<uint32_t> flags;
    };
    // The values are bit sums: 3 is set for each row, 4 is added for the first row and 8 for the
    // last. A single row is both, 3 + 4 + 8 = 15; of two rows the first gets 7 and the second 11.
    const Case cases[] = {
        {1, {15}},
        {2, {7, 11}},
        {3, {7, 3, 11}},
        {5, {7, 3, 3, 3, 11}},
    };
    for (uint32_t type : {1u, 2u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + " height " + std::to_string(c.height));
            testkernel::reset();
            Bytes image = pattern(4 * c.height);
            LoadOutcome outcome = load(rasterFile({.width = 4, .height = c.height, .type = type},
                                                  {}, type == 2 ? encoded(image) : image));
            ASSERT_EQ(outcome.status, StatusSuccess);
            ASSERT_EQ(outcome.rows.size(), c.height);
            // Rows arrive one per callback, so the count stays 1 while the index climbs from 0.
            for (size_t r = 0; r < c.height; ++r) {
                EXPECT_EQ(outcome.rows[r].flags, c.flags[r]);
                EXPECT_EQ(outcome.rows[r].index, static_cast<int32_t>(r));
                EXPECT_EQ(outcome.rows[r].count, 1);
                EXPECT_TRUE(outcome.rows[r].argumentsAsGiven);
            }
        }
    }
}

TEST_F(LoadTest, LastRowFlagFollowsTheBitmapsHeight) {
    struct Case {
        // The first-row flag goes by the row index, but the last-row flag goes to the row whose
        // index is this height minus 1. With height 2, row 1 gets 11 although two more rows
        // follow; with 9, 0 or -3 no row of the four matches. A callback therefore cannot take 11
        // as the sign that no further row will come.
        int32_t bitmapHeight;
        std::vector<uint32_t> flags;
    };
    // The file information asks for 4 rows in every case.
    const Case cases[] = {
        {2, {7, 11, 3, 3}}, {4, {7, 3, 3, 11}}, {1, {15, 3, 3, 3}},
        {9, {7, 3, 3, 3}},  {0, {7, 3, 3, 3}},  {-3, {7, 3, 3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bitmapHeight);
        testkernel::reset();
        // Overrides the bitmap's height only. The file information keeps the probed 4, and that is
        // what decides how many rows are delivered.
        LoadOutcome outcome = load(smallFile(4), {.bitmapHeight = c.bitmapHeight});
        ASSERT_EQ(outcome.status, StatusSuccess);
        ASSERT_EQ(outcome.rows.size(), 4u);
        for (size_t r = 0; r < 4; ++r) EXPECT_EQ(outcome.rows[r].flags, c.flags[r]) << r;
    }
}

TEST_F(LoadTest, HeightZeroGetsThePaletteAndNoRows) {
    for (uint32_t type : {1u, 2u}) {
        testkernel::reset();
        LoadOutcome outcome = load(rasterFile({.width = 4, .height = 0, .type = type}, {}, {}));
        EXPECT_EQ(outcome.status, StatusSuccess);
        EXPECT_TRUE(outcome.rows.empty());
        // The palette is installed before the rows, so it does not depend on there being one. With
        // no map in the file the default of 256 entries is expected.
        EXPECT_EQ(outcome.bitmap.paletteEntryCount, 256);
        EXPECT_EQ(testkernel::countOf(Call::SetPalette), 1);
    }
}

// --- The callback stops the load ----------------------------------------------

TEST_F(LoadTest, CallbackResultOtherThanOneStopsTheLoadAndIsReturned) {
    struct Case {
        int stopAtRow;
        int32_t result;
    };
    for (uint32_t type : {1u, 2u}) {
        // Only a result of 1 lets the load go on. Zero, 2 and the extremes of the 32-bit range all
        // stop it and must come back unchanged, with no mapping to a status of the loader's own.
        // The stops lie at rows 0 to 4 of 6, so each comes before the last row.
        for (Case c : {Case{2, 0}, {0, -1000}, {4, -1}, {1, 2}, {3, INT32_MIN}, {0, INT32_MAX}}) {
            SCOPED_TRACE("type " + std::to_string(type) + " row " + std::to_string(c.stopAtRow) +
                         " result " + std::to_string(c.result));
            testkernel::reset();
            Bytes image = pattern(24);
            LoadOutcome outcome = load(rasterFile({.width = 4, .height = 6, .type = type}, {},
                                                  type == 2 ? encoded(image) : image),
                                       {.stopAtRow = c.stopAtRow, .stopWith = c.result});
            EXPECT_EQ(outcome.status, c.result);
            // The row that asked for the stop has been delivered, so a stop at row 2 leaves 3
            // recorded rows and no callback after it.
            EXPECT_EQ(outcome.rows.size(), static_cast<size_t>(c.stopAtRow + 1));
            EXPECT_EQ(testkernel::countOf(Call::Free), testkernel::countOf(Call::Allocate));
            EXPECT_EQ(testkernel::countOf(Call::Close), 1);
        }
    }
}

TEST_F(LoadTest, RunLengthLoadStoppedByTheCallbackReleasesAllThree) {
    Bytes image = pattern(24);
    LoadOutcome outcome = load(rasterFile({.width = 4, .height = 6, .type = 2}, {}, encoded(image)),
                               {.stopAtRow = 2, .stopWith = 0});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.rows.size(), 3u);
    // The three are the read buffer, the decoded buffer and the row buffer. At a stop in the
    // middle of the rows they are all held, so this exit has the most to give back.
    EXPECT_EQ(testkernel::countOf(Call::Allocate), 3);
    EXPECT_EQ(testkernel::countOf(Call::Free), 3);
    EXPECT_EQ(testkernel::countOf(Call::Close), 1);
}

// --- Every failure exit, and what it released ---------------------------------

TEST_F(LoadTest, FailureExitsReleaseWhatTheyHold) {
    const Bytes plain = rasterFile({.width = 4, .height = 3, .depth = 8}, {}, pattern(12));
    const Bytes runLength =
        rasterFile({.width = 4, .height = 3, .depth = 8, .type = 2}, {}, encoded(pattern(12)));
    const Bytes mapped =
        rasterFile({.width = 4, .height = 3, .depth = 8, .mapType = 1, .mapLength = 9}, pattern(9),
                   pattern(12));
    // Each case names a file, how the load is made to fail, and what the failure should leave
    // behind. No case gets as far as a row.
    struct Case {
        const char *what;
        Bytes file;
        LoadSetup setup;
        int32_t status;
        int allocations;        // blocks granted, each freed again
        bool paletteInstalled;  // and the marks written
    };
    // Fault numbers follow the order of calls in a load. Read 1 is the 10-byte header read at
    // offset 22 and Read 2 the map. Allocation 1 is the read buffer; allocation 2 is the row
    // buffer of a plain file but the decoded buffer of type 2, whose row buffer is allocation 3. A
    // file of 31 bytes has 9 of the 10 header bytes, and the mapped file cut at 40 has 8 of its 9
    // map bytes. Files under 30 bytes are not probed; the harness supplies a made-up record for
    // them.
    std::vector<Case> cases = {
        {"file missing", plain, {.missingFile = true}, StatusOpenFailed, 0, false},
        {"open fails", plain, {.faults = {Fault{Call::Open, 1}}}, StatusOpenFailed, 0, false},
        {"file of 31 bytes",
         Bytes(plain.begin(), plain.begin() + 31),
         {},
         StatusReadFailed,
         0,
         false},
        {"file of 20 bytes",
         Bytes(plain.begin(), plain.begin() + 20),
         {},
         StatusReadFailed,
         0,
         false},
        {"empty file", Bytes{}, {}, StatusReadFailed, 0, false},
        {"header read short",
         plain,
         {.faults = {Fault{Call::Read, 1, FaultKind::Short, 1}}},
         StatusReadFailed,
         0,
         false},
        {"header read fails",
         plain,
         {.faults = {Fault{Call::Read, 1}}},
         StatusReadFailed,
         0,
         false},
        {"map cut short by the end",
         Bytes(mapped.begin(), mapped.begin() + 40),
         {},
         StatusReadFailed,
         0,
         false},
        {"map read short",
         mapped,
         {.faults = {Fault{Call::Read, 2, FaultKind::Short, 1}}},
         StatusReadFailed,
         0,
         false},
        {"file depth 16",
         rasterFile({.width = 4, .height = 3, .depth = 16}, {}, pattern(24)),
         {.bitmapDepth = 16},
         StatusInvalidFormat,
         0,
         false},
        {"read buffer not granted",
         plain,
         {.faults = {Fault{Call::Allocate, 1}}},
         StatusNoMemory,
         0,
         true},
        {"row buffer not granted",
         plain,
         {.faults = {Fault{Call::Allocate, 2}}},
         StatusNoMemory,
         1,
         true},
        {"read buffer not granted (type 2)",
         runLength,
         {.faults = {Fault{Call::Allocate, 1}}},
         StatusNoMemory,
         0,
         true},
        {"decoded buffer not granted",
         runLength,
         {.faults = {Fault{Call::Allocate, 2}}},
         StatusNoMemory,
         1,
         true},
        {"row buffer not granted (type 2)",
         runLength,
         {.faults = {Fault{Call::Allocate, 3}}},
         StatusNoMemory,
         2,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkernel::reset();
        LoadOutcome outcome = load(c.file, c.setup);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.rows.empty());
        int granted = 0;
        // Goes by the result because a refused request is no block: it must not be counted among
        // those that have to be freed.
        for (const auto &record : testkernel::calls()) {
            if (record.call == Call::Allocate && record.result != 0) ++granted;
        }
        EXPECT_EQ(granted, c.allocations);
        EXPECT_EQ(testkernel::countOf(Call::Free), c.allocations);
        // A failed open gives no handle, so a close is expected only for failures after it.
        int opened = c.status == StatusOpenFailed ? 0 : 1;
        EXPECT_EQ(testkernel::countOf(Call::Close), opened);
        // The palette is installed and the bitmap marked before the first allocation. Running out
        // of memory therefore leaves both done, while a failure in the open, the header, the map
        // or the depth check leaves the bitmap as the caller passed it. 256 fits all the memory
        // cases because their files carry no map.
        EXPECT_EQ(outcome.bitmap.paletteEntryCount, c.paletteInstalled ? 256 : Untouched);
        EXPECT_EQ(outcome.bitmap.rowOrder, c.paletteInstalled ? RowOrderTopDown : Untouched);
        EXPECT_EQ(outcome.bitmap.colorOrder, c.paletteInstalled ? ColorOrderBgr : Untouched);
    }
}

// --- Sizes beyond 32 bits --------------------------------------------------------

TEST_F(LoadTest, DecodedBufferBeyondThirtyTwoBitsIsNoMemory) {
    // 65535 x 65535 at 32 bits: (65535 + 1) x 262140 bytes.
    Bytes file = rasterFile({.width = 65535, .height = 65535, .depth = 32, .type = 2}, {},
                            {0x80, 0xFF, 0x00});
    // The product is 17179607040 bytes, far above the largest 32-bit value of 4294967295. Cut to
    // 32 bits it would be a smaller request that the decoded rows do not fit, so the load has to
    // give up without making that request at all.
    LoadOutcome outcome = load(file, {.readBufferSize = 64});
    EXPECT_EQ(outcome.status, StatusNoMemory);
    EXPECT_EQ(testkernel::countOf(Call::Allocate), 1);  // only the read buffer
    EXPECT_EQ(testkernel::countOf(Call::Free), 1);
    EXPECT_EQ(testkernel::countOf(Call::Close), 1);
    EXPECT_TRUE(outcome.rows.empty());
}

TEST_F(LoadTest, RowBufferBeyondThirtyTwoBitsIsNoMemory) {
    // A host record wider than any raster header can say.
    for (uint32_t type : {1u, 2u}) {
        SCOPED_TRACE(type);
        testkernel::reset();
        // A width of 2147483647 at 4 bytes a pixel makes a row of 8589934588 bytes, about twice
        // what 32 bits can hold. For type 2 the decoded buffer meets the limit first: bitmap
        // height 0 still means room for (0 + 1) rows, and one row is too large already.
        LoadOutcome outcome =
            load(rasterFile({.width = 4, .height = 1, .depth = 32, .type = type}, {}, pattern(16)),
                 {.bitmapHeight = 0, .editInfo = [](FileInfoRecord &i) { i.width = INT32_MAX; }});
        EXPECT_EQ(outcome.status, StatusNoMemory);
        EXPECT_TRUE(outcome.rows.empty());
        // The two types may get different distances before they fail, so the check is that frees
        // match allocations, not a fixed number.
        EXPECT_EQ(testkernel::countOf(Call::Free), testkernel::countOf(Call::Allocate));
    }
}

// --- Pixel data that runs short, or long ------------------------------------------

TEST_F(LoadTest, RowsBeyondTheEndOfAPlainFileAreZero) {
    // 5 rows of 4 bytes asked for, 9 bytes present.
    Bytes data = pattern(9);
    // The 9 bytes fill rows 0 and 1 and the first byte of row 2; the rest of row 2 and rows 3 and
    // 4 are zero. The block sizes put the end of the data at different places: on its own, at the
    // end of a block, at the start of one, and inside a block larger than the file.
    for (uint32_t size : {1u, 3u, 4u, 32768u}) {
        SCOPED_TRACE(size);
        testkernel::reset();
        LoadOutcome outcome =
            load(rasterFile({.width = 4, .height = 5}, {}, data), {.readBufferSize = size});
        ASSERT_EQ(outcome.status, StatusSuccess);
        EXPECT_EQ(rowBytes(outcome), rowsOf(data, 4, 5));
    }
}

TEST_F(LoadTest, ShortBlockReadLeavesTheRestOfTheBlockZero) {
    // Blocks of 4; the third read of the load (the second block) comes back
    // 3 bytes short. The file position moves by what was read, so the next
    // block goes on from there.
    Bytes data = pattern(16);
    // Read 1 is the header and read 2 the first block, so fault 3 hits the second block, which
    // brings 1 byte instead of 4.
    LoadOutcome outcome =
        load(rasterFile({.width = 4, .height = 4}, {}, data),
             {.readBufferSize = 4, .faults = {Fault{Call::Read, 3, FaultKind::Short, 3}}});
    ASSERT_EQ(outcome.status, StatusSuccess);
    // The gap is not made up later. The four blocks deliver 4 + 1 + 4 + 4 = 13 bytes of data, so
    // the third row starts at data[5] and data[13] to data[15] do not appear in any row.
    std::vector<Bytes> expected = {
        {data[0], data[1], data[2], data[3]},
        {data[4], 0, 0, 0},
        {data[5], data[6], data[7], data[8]},
        {data[9], data[10], data[11], data[12]},
    };
    EXPECT_EQ(rowBytes(outcome), expected);
}

TEST_F(LoadTest, RunLengthRowsBeyondTheDecodedDataAreZero) {
    // 4 rows of 4 asked for; the stream holds 6 bytes of picture.
    Bytes image = pattern(6);
    LoadOutcome outcome =
        load(rasterFile({.width = 4, .height = 4, .type = 2}, {}, encoded(image)));
    ASSERT_EQ(outcome.status, StatusSuccess);
    // Row 0 is full, row 1 has 2 decoded bytes and 2 zeros, and rows 2 and 3 are zero. The part of
    // the decoded buffer that the stream did not reach has to read as zeros, not as whatever the
    // memory held before.
    EXPECT_EQ(rowBytes(outcome), rowsOf(image, 4, 4));
}

TEST_F(LoadTest, RunLengthWithoutPixelDataGivesZeroRows) {
    // The file ends right behind its 32-byte header. An empty stream is no error: both rows are
    // delivered, filled with zeros.
    LoadOutcome outcome = load(rasterFile({.width = 4, .height = 2, .type = 2}, {}, {}));
    ASSERT_EQ(outcome.status, StatusSuccess);
    EXPECT_EQ(rowBytes(outcome), rowsOf({}, 4, 2));
}

TEST_F(LoadTest, RunLengthElementCutShortByTheEndIsCompletedWithZeros) {
    struct Case {
        // An element starts with 0x80. Followed by 00 it stands for one 0x80 byte; followed by a
        // count n and a value v it stands for n + 1 copies of v. Other bytes stand for themselves.
        Bytes tail;
        Bytes decoded;
    };
    // Behind the end of the file the read buffer yields zero bytes.
    const Case cases[] = {
        {{0x80}, {0x80}},              // 80 00: one 0x80
        {{0x80, 0x03}, {0, 0, 0, 0}},  // 80 03 00: four zeros
        {{0x80, 0x00}, {0x80}},        // complete
    };
    for (const Case &c : cases) {
        // The small sizes make the cut element fall differently across blocks. With 3, the
        // literals 1, 2, 3 fill the first block and the 0x80 opens the second; with 1, each byte
        // of the element comes from its own read.
        for (uint32_t size : {1u, 2u, 3u, 5u, 32768u}) {
            SCOPED_TRACE(size);
            testkernel::reset();
            Bytes stream = testbytes::concat({{1, 2, 3}, c.tail});
            // The three literals in front show that decoding was under way when the data ended. In
            // the first case the picture is 1, 2, 3, 0x80 and the other two rows are zero.
            Bytes image = testbytes::concat({{1, 2, 3}, c.decoded});
            LoadOutcome outcome = load(rasterFile({.width = 4, .height = 3, .type = 2}, {}, stream),
                                       {.readBufferSize = size});
            ASSERT_EQ(outcome.status, StatusSuccess);
            EXPECT_EQ(rowBytes(outcome), rowsOf(image, 4, 3));
        }
    }
}

TEST_F(LoadTest, RunLengthOverflowStopsAtTheDecodedBuffer) {
    // Bitmap height 2, width 4: the decoded buffer holds 3 rows (12 bytes).
    // The stream decodes to far more; nothing lands beyond the buffer (the
    // test kernel's heap checks and sanitizer builds see to that) and
    // the rows past it are zero.
    Bytes stream;
    for (int i = 0; i < 100; ++i) {
        // Each element stands for 256 copies of i + 1. The first one alone exceeds the 12 bytes of
        // the buffer, so decoding has to stop inside a run, and the values 2 to 100 reach no row.
        stream.insert(stream.end(), {0x80, 0xFF, static_cast<uint8_t>(i + 1)});
    }
    LoadOutcome outcome =
        load(rasterFile({.width = 4, .height = 6, .type = 2}, {}, stream), {.bitmapHeight = 2});
    ASSERT_EQ(outcome.status, StatusSuccess);
    ASSERT_EQ(outcome.rows.size(), 6u);
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(outcome.rows[r].bytes, Bytes(4, 1)) << r;
    for (size_t r = 3; r < 6; ++r) EXPECT_EQ(outcome.rows[r].bytes, Bytes(4, 0)) << r;
    const auto &calls = testkernel::calls();
    // Looks for the decoded buffer by its size, (2 + 1) x 4 = 12, which confirms that it is
    // measured by the bitmap's height and not by the file's 6 rows.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto &c) {
        return c.call == Call::Allocate && c.argument1 == 12;
    }));
}

TEST_F(LoadTest, HeightBeyondTheBitmapsHeightPlusOneGivesZeroRows) {
    // The file has 8 rows; the bitmap says 3, so 4 rows are decoded.
    Bytes image = pattern(32);
    LoadOutcome outcome = load(rasterFile({.width = 4, .height = 8, .type = 2}, {}, encoded(image)),
                               {.bitmapHeight = 3});
    ASSERT_EQ(outcome.status, StatusSuccess);
    // Sixteen bytes are (3 + 1) x 4, the decoded buffer's whole size. Rows 4 to 7 are still
    // delivered, since the row count comes from the file information, but as zeros although the
    // stream has data for them.
    std::vector<Bytes> expected = rowsOf(Bytes(image.begin(), image.begin() + 16), 4, 8);
    EXPECT_EQ(rowBytes(outcome), expected);
}

TEST_F(LoadTest, NegativeBitmapHeightDecodesIntoAnEmptyBuffer) {
    // (0 + 1) x L: one row's room.
    Bytes image = pattern(12);
    // A negative height counts as 0 when the buffer is sized, so the first 4 of the 12 bytes are
    // decoded and the other two rows are zero.
    LoadOutcome outcome = load(rasterFile({.width = 4, .height = 3, .type = 2}, {}, encoded(image)),
                               {.bitmapHeight = -5});
    ASSERT_EQ(outcome.status, StatusSuccess);
    EXPECT_EQ(rowBytes(outcome), rowsOf(Bytes(image.begin(), image.begin() + 4), 4, 3));
}

TEST_F(LoadTest, PlainFileCutShortStillYieldsEveryRow) {
    Bytes file = rasterFile({.width = 100, .height = 50, .depth = 24}, {}, pattern(1000));
    LoadOutcome outcome = load(file, {.readBufferSize = 256});
    ASSERT_EQ(outcome.status, StatusSuccess);
    EXPECT_EQ(outcome.rows.size(), 50u);
    // The 1000 bytes make three full rows of 300 and 100 bytes of a fourth. The remaining 46 rows
    // are zero, and the missing data does not turn into an error status.
    EXPECT_EQ(rowBytes(outcome), rowsOf(pattern(1000), 300, 50));
}

// --- The read buffer ---------------------------------------------------------------

TEST_F(LoadTest, EveryReadBufferSizeGivesTheSameRows) {
    // Plain and run-length, odd rows with fill bytes, a map in front.
    const uint32_t width = 37, height = 23;
    const size_t lineLength = 112;  // 3 x 37 = 111, padded
    // The image includes the fill byte of each row, so the plain file is larger than an exact fit
    // and its rows are read at 112 bytes.
    Bytes image = pattern(lineLength * height, 7);
    // Runs that cross rows and blocks.
    for (size_t i = 50; i < 400; ++i) image[i] = 0x80;
    // One element holds at most 256 bytes, its count being a single byte, so these 600 equal bytes
    // and the 350 above each need several. The run above is made of 0x80 itself, the byte that
    // also starts an element.
    for (size_t i = 900; i < 1500; ++i) image[i] = 0x42;
    Bytes map = pattern(30, 3);
    for (uint32_t type : {1u, 2u}) {
        Bytes file = rasterFile({.width = width,
                                 .height = height,
                                 .depth = 24,
                                 .type = type,
                                 .mapType = 1,
                                 .mapLength = 30},
                                map, type == 2 ? encoded(image) : image);
        testkernel::reset();
        LoadOutcome reference = load(file, {.readBufferSize = 32768});
        ASSERT_EQ(reference.status, StatusSuccess);
        // The reference is checked against the source image first; otherwise the sizes below could
        // agree with it and all be wrong together.
        EXPECT_EQ(rowBytes(reference), rowsOf(image, lineLength, height));
        // 111, 112 and 113 lie just below, at and just above the row length, so block ends drift
        // against row ends in both directions or coincide with them. Sizes 1 to 7 split run
        // elements between blocks, and 0 selects the default size.
        for (uint32_t size : {1u, 2u, 3u, 7u, 111u, 112u, 113u, 4096u, 0u}) {
            SCOPED_TRACE("type " + std::to_string(type) + " size " + std::to_string(size));
            testkernel::reset();
            LoadOutcome outcome = load(file, {.readBufferSize = size});
            ASSERT_EQ(outcome.status, StatusSuccess);
            EXPECT_EQ(rowBytes(outcome), rowBytes(reference));
        }
    }
}

TEST_F(LoadTest, ReadBufferOfOneReadsEveryByteOnItsOwn) {
    Bytes data = pattern(12);
    LoadOutcome outcome =
        load(rasterFile({.width = 4, .height = 3}, {}, data), {.readBufferSize = 1});
    ASSERT_EQ(outcome.status, StatusSuccess);
    std::vector<int64_t> pixelReads;
    bool pastHeader = false;
    for (const auto &record : testkernel::calls()) {
        // The first read of a load is the 10-byte header read, and without a map the pixel blocks
        // follow directly. The flag therefore skips exactly one read and collects the sizes of the
        // rest.
        if (record.call != Call::Read) continue;
        if (pastHeader) pixelReads.push_back(record.argument1);
        pastHeader = true;
    }
    // The first block, then one more read per byte taken.
    EXPECT_EQ(pixelReads, std::vector<int64_t>(13, 1));
}

TEST_F(LoadTest, ReadBufferSizeZeroUsesBlocksOf32768) {
    LoadOutcome outcome = load(smallFile(), {.readBufferSize = 0});
    ASSERT_EQ(outcome.status, StatusSuccess);
    const auto &calls = testkernel::calls();
    // The first allocation of a load is the read buffer, so its size shows the default that
    // replaced the 0.
    auto allocation = std::find_if(calls.begin(), calls.end(),
                                   [](const auto &c) { return c.call == Call::Allocate; });
    ASSERT_NE(allocation, calls.end());
    EXPECT_EQ(allocation->argument1, 32768);
}

TEST_F(LoadTest, PlainLoadHoldsOnlyTheReadBufferAndOneRow) {
    Bytes file = rasterFile({.width = 1000, .height = 200, .depth = 24}, {}, pattern(600000));
    LoadOutcome outcome = load(file, {.readBufferSize = 4096});
    ASSERT_EQ(outcome.status, StatusSuccess);
    // A row is 1000 x 3 = 3000 bytes, so the peak is 7096 bytes for a picture of 600000. The exact
    // figure would break if a plain load kept a further block, even for a moment.
    EXPECT_EQ(testkernel::peakBytes(), 4096u + 3000u);
    EXPECT_EQ(testkernel::countOf(Call::Allocate), 2);
}

}  // namespace
