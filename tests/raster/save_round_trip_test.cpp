// Every file fltSave writes loads back through fltInfo and fltLoad to the
// rows and the palette it was saved from: every depth, both types, both
// source row orders, several read buffer sizes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/filter.h"
#include "support/scripted_conversion.h"
#include "support/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using scripted::Picture;
using scripted::SaveScenario;

constexpr const char *FileName = "round-trip.ras";
constexpr int32_t PlainFormat = 287;
constexpr int32_t RunLengthFormat = RasterRleFormatId;

// What the host's line callback received.
struct Received {
    // Must be set before fltLoad runs, since receiveRow copies this many bytes from each row it is
    // handed.
    uint32_t lineLength = 0;
    std::vector<Bytes> rows;
    // Goes false at the first row out of sequence and is not set back.
    bool inOrder = true;
};

// Expects rows one at a time with indexes 0, 1, 2 and so on, and checks each index against the
// number of rows stored so far. The bytes are copied, so the row pointer need not outlive the
// call.
int32_t receiveRow(FileInfoRecord *, BitmapDescriptor *, uint8_t *row, uint32_t, int32_t rowIndex,
                   int32_t rowCount, void *userData) {
    auto *received = static_cast<Received *>(userData);
    // The mismatch is only noted and the row is still kept, so the test can compare everything
    // that arrived.
    if (rowIndex != static_cast<int32_t>(received->rows.size()) || rowCount != 1) {
        received->inOrder = false;
    }
    received->rows.emplace_back(row, row + received->lineLength);
    return StatusSuccess;
}

// When fltInfo fails, load returns early: loadStatus is still 0 and no rows are there, so
// infoStatus has to be checked first.
struct Loaded {
    int32_t infoStatus = 0;
    int32_t loadStatus = 0;
    FileInfoRecord info{};
    BitmapDescriptor bitmap{};
    Received received;
};

// Probes and loads the saved file as a host would.
Loaded load(uint32_t lineLength, uint32_t readBufferSize) {
    Loaded loaded;
    int32_t handle = testkernel::openForHost(FileName);
    InfoRequest infoRequest{handle, &loaded.info};
    loaded.infoStatus = fltInfo(&infoRequest);
    // Closed before the status is looked at, so a failed probe leaves no handle open either. The
    // load below is given the file's name, not this handle.
    KernelCloseFile(handle);
    if (loaded.infoStatus != StatusSuccess) return loaded;

    loaded.bitmap.width = loaded.info.width;
    loaded.bitmap.height = loaded.info.height;
    loaded.bitmap.bitsPerPixel = loaded.info.bitsPerPixel;
    loaded.bitmap.paletteEntryCount = -77;  // shows when no palette is installed
    loaded.received.lineLength = lineLength;
    LoadRequest request{FileName,         &loaded.bitmap, &receiveRow,
                        &loaded.received, readBufferSize, &loaded.info};
    loaded.loadStatus = fltLoad(&request);
    return loaded;
}

// Rows with long runs and escape bytes, to exercise the run-length stream.
std::vector<Bytes> runRows(size_t height, size_t lineLength) {
    // Stretches of five bytes cycle through 0x80, the row number and 0xFF, and each row is shifted
    // by three. Row 0 starts with five 0x80, then five 0x00; row 1 starts with two 0x80, then five
    // 0x01. Runs therefore end at different columns from row to row.
    std::vector<Bytes> rows(height, Bytes(lineLength));
    for (size_t r = 0; r < height; ++r) {
        for (size_t k = 0; k < lineLength; ++k) {
            size_t stretch = (k + r * 3) / 5;
            rows[r][k] =
                stretch % 3 == 0 ? 0x80 : static_cast<uint8_t>(stretch % 3 == 1 ? r : 0xFF);
        }
    }
    return rows;
}

// Saves a picture, loads the file and compares the two. A failed ASSERT leaves only this function,
// so the callers' loops go on with the next combination.
void expectRoundTrip(const Picture &picture, int32_t format, int32_t rowOrder, bool runs,
                     uint32_t readBufferSize) {
    SCOPED_TRACE(testing::Message()
                 << "depth " << picture.depth << ", " << picture.width << "x" << picture.height
                 << ", " << picture.entries << " entries, format " << format << ", row order "
                 << rowOrder << (runs ? ", runs" : "") << ", read buffer " << readBufferSize);
    testkernel::reset();
    SaveScenario s(picture, format, FileName, rowOrder);
    // Without runs, the rows the scenario made for itself are saved.
    if (runs) s.setRows(runRows(static_cast<size_t>(picture.height), s.lineLength));
    ASSERT_EQ(s.save(), StatusSuccess);

    Loaded loaded = load(s.lineLength, readBufferSize);
    ASSERT_EQ(loaded.infoStatus, StatusSuccess);
    EXPECT_EQ(loaded.info.width, picture.width);
    EXPECT_EQ(loaded.info.height, picture.height);
    EXPECT_EQ(loaded.info.bitsPerPixel, picture.depth);
    EXPECT_STREQ(loaded.info.compressionName, format == RunLengthFormat ? "Run Length" : "None");
    ASSERT_EQ(loaded.loadStatus, StatusSuccess);

    EXPECT_TRUE(loaded.received.inOrder);
    EXPECT_EQ(loaded.received.rows, s.pictureRows)
        << "the same rows, top first, fill bytes included";
    EXPECT_EQ(loaded.bitmap.rowOrder, RowOrderTopDown);
    EXPECT_EQ(loaded.bitmap.colorOrder, ColorOrderBgr) << "deep rows were asked for in BGR order";

    if (picture.depth <= 8) {
        // The count comes back as it was saved, not as the depth would allow: 3 entries at depth 4
        // load as 3, not 16.
        ASSERT_EQ(loaded.bitmap.paletteEntryCount, picture.entries);
        for (int32_t i = 0; i < picture.entries; ++i) {
            const PaletteEntry &saved = s.conversion.palette.entries[i];
            const PaletteEntry &got = loaded.bitmap.palette[i];
            EXPECT_EQ(got.red, saved.red) << "entry " << i;
            EXPECT_EQ(got.green, saved.green) << "entry " << i;
            EXPECT_EQ(got.blue, saved.blue) << "entry " << i;
        }
    } else {
        EXPECT_EQ(loaded.bitmap.paletteEntryCount, -77) << "no palette above depth 8";
    }
    // Covers the save and the load together, since the kernel was reset before both.
    EXPECT_EQ(testkernel::liveBlocks(), 0u);
    EXPECT_EQ(testkernel::openHandles(), 0u);
}

// The widths lie on both sides of the row padding: at depth 1, 16 pixels take 2 bytes and 17 take
// 4. Rows have an even length, so a read buffer of 7 bytes ends at shifting places within them.
// Height 0 checks a file without pixel data.
TEST(SaveRoundTrip, SmallPicturesAtEveryDepthInBothTypes) {
    const struct {
        int32_t depth;
        int32_t entries;
    } depths[] = {{1, 2}, {4, 16}, {4, 3}, {8, 256}, {8, 5}, {24, 0}, {32, 0}};
    for (const auto &d : depths) {
        for (int32_t format : {PlainFormat, RunLengthFormat}) {
            for (int32_t width : {1, 2, 3, 5, 8, 16, 17, 33}) {
                for (int32_t height : {0, 1, 3}) {
                    for (int32_t rowOrder : {RowOrderTopDown, RowOrderBottomUp}) {
                        for (bool runs : {false, true}) {
                            expectRoundTrip({d.depth, width, height, d.entries}, format, rowOrder,
                                            runs, 7);
                        }
                    }
                }
            }
        }
    }
}

// The saver collects its output in blocks of 32768 bytes. The plain 1023x8 file at depth 32 fills
// one exactly (32 + 8 * 4092), the depth 1 picture stays below one, and the others run past it.
TEST(SaveRoundTrip, PicturesAcrossTheOutputBlockWithEveryReadBufferSize) {
    const Picture pictures[] = {
        {32, 100, 100, 0},  {32, 1023, 8, 0}, {24, 333, 41, 0},
        {8, 1001, 40, 256}, {1, 999, 70, 2},  {4, 257, 300, 16},
    };
    for (const Picture &picture : pictures) {
        for (int32_t format : {PlainFormat, RunLengthFormat}) {
            // From one byte per read up to a buffer larger than any of the plain files, the
            // biggest of which has 41032 bytes.
            for (uint32_t readBufferSize : {1u, 3u, 4096u, 32768u, 100000u}) {
                expectRoundTrip(picture, format, RowOrderBottomUp, format == RunLengthFormat,
                                readBufferSize);
            }
        }
    }
}

}  // namespace
