// measurePixelData: how much of the rows a file's header claims the file
// holds, for plain and run-length files cut short, complete, or followed by
// more bytes, with and without a color map.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/completeness.h"
#include "support/raster_bytes.h"

namespace {

using testbytes::concat;
using testbytes::header;
using testbytes::HeaderFields;

// mkstemp writes the name it chose over the X's in the string's own buffer, so the string returned
// names the file that was made. The caller has to remove it. The checks are EXPECT because an
// ASSERT can't be used in a function that returns a value.
std::string writeTemporary(const std::vector<uint8_t> &bytes) {
    std::string name = testing::TempDir() + "completeness-XXXXXX";
    int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return name;
}

std::vector<uint8_t> repeat(size_t count, uint8_t value) {
    return std::vector<uint8_t>(count, value);
}

// What a file holds and what measuring it must give. The expected bytes are lineLength times the
// height, trailing counts the bytes behind the last row, and endRow counts rows from 1: with rows
// of 6 bytes, 14 bytes end in row 3, 12 bytes end in row 2, and no bytes at all give 0.
struct ExtentCase {
    const char *name;
    std::vector<uint8_t> file;
    uint64_t lineLength, expected, present, trailing;
    int32_t endRow;
};

TEST(Completeness, MeasuresWhatTheRowsNeedAgainstWhatTheFileHolds) {
    // 8-bit, width 5: rows of 5 bytes, 6 with the fill byte.
    HeaderFields plain{.width = 5, .height = 4, .depth = 8};
    // In the coded rows 0x80 starts a run, followed by the count less one and the value: 0x80, 23,
    // 7 is 24 bytes of 7, while 0x80, 0x00 is a single byte 0x80. A file that stops after a lone
    // 0x80 still counts one byte (6 + 1 = 7), and one that stops after 0x80, 3 counts the whole
    // run (6 + 4 = 10).
    HeaderFields runLength{.width = 5, .height = 4, .depth = 8, .type = 2};
    // Maps of types 1 and 2 are skipped by their length before the rows are counted. Type 7 also
    // claims 10 bytes, but its file has just 12 bytes behind the header and all of them must count
    // as rows.
    HeaderFields mapped{.width = 4, .height = 3, .depth = 8, .mapType = 1, .mapLength = 6};
    HeaderFields rawMap{.width = 4, .height = 3, .depth = 8, .mapType = 2, .mapLength = 10};
    HeaderFields otherMap{.width = 4, .height = 3, .depth = 8, .mapType = 7, .mapLength = 10};
    HeaderFields empty{.width = 0, .height = 0, .depth = 24};
    // The line length of plain rows depends on the file's size: exactly 20 bytes means 4 rows of 5
    // without fill bytes, and the other sizes here are measured with rows of 6. A run that goes
    // past the last row adds nothing to the trailing bytes: of a run of 31, 24 are present, and
    // the 2 bytes after it trail.
    const ExtentCase cases[] = {
        {"plain rows fill the file exactly", concat({header(plain), repeat(20, 1)}), 5, 20, 20, 0,
         4},
        {"plain rows with fill bytes", concat({header(plain), repeat(24, 1)}), 6, 24, 24, 0, 4},
        {"plain rows and bytes behind them", concat({header(plain), repeat(30, 1)}), 6, 24, 24, 6,
         4},
        {"plain cut in the third row", concat({header(plain), repeat(14, 1)}), 6, 24, 14, 0, 3},
        {"plain cut after two rows", concat({header(plain), repeat(12, 1)}), 6, 24, 12, 0, 2},
        {"plain without pixel data", header(plain), 6, 24, 0, 0, 0},
        {"a map of type 1 before the rows", concat({header(mapped), repeat(6, 9), repeat(12, 1)}),
         4, 12, 12, 0, 3},
        {"a raw map passed over", concat({header(rawMap), repeat(10, 9), repeat(11, 1)}), 4, 12, 11,
         0, 3},
        {"another map type's bytes are pixel data", concat({header(otherMap), repeat(12, 1)}), 4,
         12, 12, 0, 3},
        {"run-length complete", concat({header(runLength), {0x80, 23, 7}}), 6, 24, 24, 0, 4},
        {"run-length plain and escaped bytes",
         concat({header(runLength), {0x80, 0x00}, repeat(21, 3), {0x80, 1, 5}}), 6, 24, 24, 0, 4},
        {"run-length with bytes behind the picture",
         concat({header(runLength), {0x80, 23, 7}, repeat(5, 1)}), 6, 24, 24, 5, 4},
        {"run-length ending inside a run", concat({header(runLength), {0x80, 30, 7, 1, 2}}), 6, 24,
         24, 2, 4},
        {"run-length cut in the second row", concat({header(runLength), {0x80, 8, 7}}), 6, 24, 9, 0,
         2},
        {"run-length ending on a lone escape", concat({header(runLength), repeat(6, 1), {0x80}}), 6,
         24, 7, 0, 2},
        {"run-length ending on escape and count",
         concat({header(runLength), repeat(6, 1), {0x80, 3}}), 6, 24, 10, 0, 2},
        {"run-length without pixel data", header(runLength), 6, 24, 0, 0, 0},
        {"no rows", header(empty), 0, 0, 0, 0, 0},
    };
    for (const ExtentCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = writeTemporary(c.file);
        sunras::PixelDataExtent extent;
        std::string error;
        ASSERT_TRUE(sunras::measurePixelData(name, extent, error)) << error;
        std::remove(name.c_str());
        EXPECT_EQ(extent.lineLength, c.lineLength);
        EXPECT_EQ(extent.expectedBytes, c.expected);
        EXPECT_EQ(extent.presentBytes, c.present);
        EXPECT_EQ(extent.trailingBytes, c.trailing);
        EXPECT_EQ(extent.endRow, c.endRow);
        // A picture with no rows expects 0 bytes and has 0, so it counts as complete.
        EXPECT_EQ(extent.complete(), c.present == c.expected);
        EXPECT_EQ(extent.missingBytes(), c.expected - c.present);
    }
}

TEST(Completeness, RefusesWhatIsNoRasterFile) {
    // This file has all the 8 bytes its 2 by 2 pixels need, so it is the depth that gets it
    // refused and not a lack of data.
    HeaderFields deep16{.width = 2, .height = 2, .depth = 16};
    HeaderFields noMagic{.width = 2, .height = 2, .magic = 0x12345678};
    const std::vector<uint8_t> files[] = {
        {}, {0x59, 0xA6, 0x6A, 0x95}, header(noMagic), concat({header(deep16), repeat(8, 0)})};
    for (const auto &file : files) {
        std::string name = writeTemporary(file);
        sunras::PixelDataExtent extent;
        std::string error;
        EXPECT_FALSE(sunras::measurePixelData(name, extent, error));
        EXPECT_FALSE(error.empty());
        std::remove(name.c_str());
    }
    sunras::PixelDataExtent extent;
    std::string error;
    // A path that opens but holds no bytes, then one that can't be opened.
    EXPECT_FALSE(sunras::measurePixelData("/dev/null", extent, error));
    EXPECT_FALSE(sunras::measurePixelData(testing::TempDir() + "no-such-file.ras", extent, error));
}

// The extent is filled in by hand, so the text is tested apart from the measuring: 14 bytes are
// two rows of 6 and 2 bytes of the third, and 24 - 14 leaves 10 missing.
TEST(Completeness, SaysWhereTheDataEnds) {
    sunras::PixelDataExtent extent;
    extent.height = 4;
    extent.lineLength = 6;
    extent.expectedBytes = 24;
    extent.presentBytes = 14;
    extent.endRow = 3;
    EXPECT_EQ(sunras::describeIncomplete(extent),
              "pixel data ends in row 3 of 4, 10 bytes missing");
}

}  // namespace
