// Hostile files and hostile hosts, each with a small fixture: the inputs
// with which readers of this format elsewhere overflowed their buffers
// (color maps longer than the palette, run-length streams that decode past
// the picture, sizes that overflow), and what fuzzing found.
//
// Every load checks each byte of each row handed over: the byte must be the
// one that the file gives or zero, and under valgrind it must be defined
// (the test kernel's blocks start undefined there), so that no uninitialised
// byte of the filter's buffers reaches the host. The build under
// AddressSanitizer catches every read or write outside a buffer.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define SUNRAS_FIRST_UNDEFINED(bytes, size) VALGRIND_CHECK_MEM_IS_DEFINED(bytes, size)
#else
#define SUNRAS_FIRST_UNDEFINED(bytes, size) 0
#endif

#include "raster/filter.h"
#include "raster/row_bytes.h"
#include "raster/run_length.h"
#include "support/host_probe.h"
#include "support/raster_bytes.h"
#include "support/scripted_conversion.h"
#include "support/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testbytes::HeaderFields;
using testbytes::pattern;
using testbytes::rasterFile;

// --- Loads --------------------------------------------------------------------

struct Rows {
    std::vector<Bytes> rows;
    uint32_t length = 0;  // bytes of each row to take
    size_t undefinedRows = 0;
    uint64_t nonZero = 0;  // a branch on every byte, which memcheck also watches
};

int32_t takeRow(FileInfoRecord *, BitmapDescriptor *, uint8_t *row, uint32_t, int32_t, int32_t,
                void *userData) {
    auto *rows = static_cast<Rows *>(userData);
    if (SUNRAS_FIRST_UNDEFINED(row, rows->length) != 0) ++rows->undefinedRows;
    for (uint32_t i = 0; i < rows->length; ++i) {
        if (row[i] != 0) ++rows->nonZero;
    }
    rows->rows.emplace_back(row, row + rows->length);
    return StatusSuccess;
}

struct LoadCase {
    const char *name;
    Bytes file;
    uint32_t rowLength;  // the line length the load must use
    int32_t status = StatusSuccess;
    uint32_t readBufferSize = 32768;
    int32_t bitmapHeight = -1;     // -1: the record's height
    std::vector<Bytes> rows = {};  // the rows expected, when given
    std::vector<testkernel::Fault> faults = {};
};

struct LoadResult {
    int32_t status;
    Rows rows;
    BitmapDescriptor bitmap{};
};

LoadResult load(const LoadCase &c) {
    testkernel::reset();
    testkernel::putFile("hostile.ras", c.file);
    FileInfoRecord info = testhost::probeFile("hostile.ras");
    testkernel::clearCalls();
    for (const testkernel::Fault &fault : c.faults) testkernel::addFault(fault);

    LoadResult result{};
    result.bitmap.width = info.width;
    result.bitmap.height = c.bitmapHeight >= 0 ? c.bitmapHeight : info.height;
    result.bitmap.bitsPerPixel = info.bitsPerPixel;
    result.rows.length = c.rowLength;
    LoadRequest request{"hostile.ras", &result.bitmap,   takeRow,
                        &result.rows,  c.readBufferSize, &info};
    result.status = fltLoad(&request);
    EXPECT_EQ(testkernel::liveBlocks(), 0u) << "blocks left";
    EXPECT_EQ(testkernel::openHandles(), 0u) << "handles left";
    EXPECT_TRUE(testkernel::misuse().empty());
    return result;
}

Bytes zeros(size_t count) { return Bytes(count, 0); }

Bytes slice(const Bytes &bytes, size_t from, size_t count) {
    Bytes out(count, 0);
    for (size_t i = 0; i < count && from + i < bytes.size(); ++i) out[i] = bytes[from + i];
    return out;
}

std::vector<LoadCase> hostileLoads() {
    Bytes pixels = pattern(64);
    std::vector<LoadCase> cases;
    // A color map of 65535 bytes announced, of type 1, on an 8-bit file: the
    // first 256 entries of each plane, the rows behind the whole map.
    {
        Bytes map = pattern(65535);
        cases.push_back(
            {"map of 65535 bytes",
             rasterFile({.width = 4, .height = 2, .depth = 8, .mapType = 1, .mapLength = 65535},
                        map, pixels),
             4,
             StatusSuccess,
             32768,
             -1,
             {slice(pixels, 0, 4), slice(pixels, 4, 4)}});
    }
    // A map of type 1 announced longer than the file: refused, no row.
    cases.push_back(
        {"map longer than the file",
         rasterFile({.width = 4, .height = 2, .depth = 8, .mapType = 1, .mapLength = 3000},
                    pattern(100), {}),
         4, StatusReadFailed});
    // A map of type 2 passed over beyond the end of the file: rows of zeros.
    cases.push_back(
        {"raw map past the end",
         rasterFile({.width = 4, .height = 2, .depth = 8, .mapType = 2, .mapLength = 60000},
                    pattern(10), {}),
         4,
         StatusSuccess,
         512,
         -1,
         {zeros(4), zeros(4)}});
    // Rows beyond the end of a plain file, for every read buffer size.
    Bytes cut = slice(pixels, 0, 9);
    for (uint32_t size : {1u, 3u, 4096u}) {
        cases.push_back({"plain file cut short",
                         rasterFile({.width = 6, .height = 4, .depth = 8}, {}, cut),
                         6,
                         StatusSuccess,
                         size,
                         -1,
                         {slice(cut, 0, 6), slice(cut, 6, 6), zeros(6), zeros(6)}});
    }
    // A block read that comes back short in the middle of the data: the
    // rest of that block is zero, not what an earlier block or the
    // allocator left there.
    cases.push_back({"short block read",
                     rasterFile({.width = 8, .height = 4, .depth = 8}, {}, slice(pixels, 0, 32)),
                     8,
                     StatusSuccess,
                     16,
                     -1,
                     {},
                     {{testkernel::Call::Read, 3, testkernel::FaultKind::Short, 10}}});
    // A run-length stream that decodes far past the picture: 255 runs of
    // 256 bytes for a picture of 2 rows of 4.
    {
        Bytes stream;
        for (int i = 0; i < 255; ++i)
            stream.insert(stream.end(), {0x80, 0xFF, static_cast<uint8_t>(i)});
        cases.push_back({"run-length stream past the picture",
                         rasterFile({.width = 4, .height = 2, .depth = 8, .type = 2}, {}, stream),
                         4,
                         StatusSuccess,
                         7,
                         -1,
                         {Bytes(4, 0), Bytes(4, 0)}});
    }
    // The record's height beyond the bitmap's height + 1: rows past the
    // decoded buffer are zero.
    {
        Bytes stream = {0x80, 0x3F, 0x11};  // 64 bytes of 0x11
        cases.push_back({"record taller than the bitmap",
                         rasterFile({.width = 4, .height = 6, .depth = 8, .type = 2}, {}, stream),
                         4,
                         StatusSuccess,
                         32768,
                         1,
                         {Bytes(4, 0x11), Bytes(4, 0x11), zeros(4), zeros(4), zeros(4), zeros(4)}});
    }
    // Run-length streams that end inside an element: completed with zero
    // bytes, never with bytes from outside the read buffer.
    for (Bytes stream : {Bytes{7, 0x80}, Bytes{7, 0x80, 0x05}, Bytes{0x80}}) {
        for (uint32_t size : {1u, 2u, 3u, 32768u}) {
            cases.push_back(
                {"run-length element cut short",
                 rasterFile({.width = 4, .height = 2, .depth = 8, .type = 2}, {}, stream), 4,
                 StatusSuccess, size});
        }
    }
    // A run-length file with no pixel data at all.
    cases.push_back({"run-length without data",
                     rasterFile({.width = 3, .height = 3, .depth = 24, .type = 2}, {}, {}),
                     10,
                     StatusSuccess,
                     32768,
                     -1,
                     {zeros(10), zeros(10), zeros(10)}});
    // Read buffer size 0.
    cases.push_back({"read buffer size 0",
                     rasterFile({.width = 4, .height = 2, .depth = 8}, {}, slice(pixels, 0, 8)),
                     4,
                     StatusSuccess,
                     0,
                     -1,
                     {slice(pixels, 0, 4), slice(pixels, 4, 4)}});
    // The largest picture the header can describe, in a file of a few
    // bytes: the decoded buffer cannot have a 32-bit size.
    cases.push_back(
        {"65535 x 65535 run-length at depth 32",
         rasterFile({.width = 65535, .height = 65535, .depth = 32, .type = 2}, {}, {1, 2}), 0,
         StatusNoMemory});
    // Widths whose line length is odd, in a type 2 file: rounded up.
    cases.push_back(
        {"odd line in run-length",
         rasterFile({.width = 3, .height = 2, .depth = 8, .type = 2}, {}, {1, 2, 3, 4, 5, 6, 7, 8}),
         4,
         StatusSuccess,
         3,
         -1,
         {{1, 2, 3, 4}, {5, 6, 7, 8}}});
    return cases;
}

TEST(HostileInput, LoadsStayInsideTheirBuffersAndHandOverOnlyDefinedBytes) {
    for (const LoadCase &c : hostileLoads()) {
        SCOPED_TRACE(testing::Message() << c.name << ", read buffer " << c.readBufferSize);
        LoadResult result = load(c);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.rows.undefinedRows, 0u) << "rows with bytes the filter never wrote";
        if (c.status != StatusSuccess) {
            EXPECT_TRUE(result.rows.rows.empty());
            continue;
        }
        if (!c.rows.empty()) {
            EXPECT_EQ(result.rows.rows, c.rows);
        }
    }
}

// Every kind of file, whole and cut short at every few bytes, with read
// buffers of several sizes: each row handed over is defined through and
// through (memcheck), and the load releases everything.
TEST(HostileInput, EveryKindOfFileCutAnywhereHandsOverDefinedRows) {
    size_t loads = 0;
    for (uint32_t depth : {1u, 4u, 8u, 24u, 32u}) {
        for (uint32_t type : {1u, 2u, 3u}) {
            for (uint32_t mapType : {0u, 1u, 2u}) {
                uint32_t width = 5, height = 3;
                auto rowBytes = static_cast<uint32_t>(raster::packedRowBytes(depth, width));
                auto line = static_cast<uint32_t>(raster::evenLength(rowBytes));
                Bytes map = mapType == 0 ? Bytes{} : pattern(mapType == 1 ? 9 : 5);
                Bytes image = pattern(size_t{line} * height);
                Bytes pixels = image;
                if (type == 2) {
                    pixels.assign(image.size() * 2, 0);
                    pixels.resize(raster::encodeRunLength(
                        image.data(), static_cast<uint32_t>(image.size()), pixels.data()));
                }
                Bytes whole = rasterFile({.width = width,
                                          .height = height,
                                          .depth = depth,
                                          .type = type,
                                          .mapType = mapType,
                                          .mapLength = static_cast<uint32_t>(map.size())},
                                         map, pixels);
                for (size_t cut = 30; cut <= whole.size(); cut += 3) {
                    for (uint32_t size : {1u, 4u, 32768u}) {
                        SCOPED_TRACE(testing::Message()
                                     << "depth " << depth << " type " << type << " map type "
                                     << mapType << " cut at " << cut << " read buffer " << size);
                        LoadCase c{
                            "cut",
                            Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)),
                            rowBytes};
                        c.readBufferSize = size;
                        LoadResult result = load(c);
                        EXPECT_EQ(result.rows.undefinedRows, 0u);
                        if (result.status == StatusSuccess) {
                            EXPECT_EQ(result.rows.rows.size(), height);
                        }
                        ++loads;
                    }
                }
            }
        }
    }
    EXPECT_GT(loads, 0u);
}

// The file information of a host that made it up: negative sizes are
// refused before the file is opened.
TEST(HostileInput, NegativeSizesInTheRecordAreRefusedBeforeTheOpen) {
    for (int which = 0; which < 2; ++which) {
        testkernel::reset();
        testkernel::putFile("hostile.ras",
                            rasterFile({.width = 4, .height = 2, .depth = 8}, {}, pattern(8)));
        FileInfoRecord info{
            RasterFormatId, which == 0 ? -4 : 4, which == 1 ? -2 : 2, 8, 16, "None", 0};
        BitmapDescriptor bitmap{};
        bitmap.width = 4;
        bitmap.height = 2;
        bitmap.bitsPerPixel = 8;
        Rows rows;
        LoadRequest request{"hostile.ras", &bitmap, takeRow, &rows, 32768, &info};
        EXPECT_EQ(fltLoad(&request), StatusInvalidFormat);
        EXPECT_EQ(testkernel::countOf(testkernel::Call::Open), 0);
    }
}

// --- Saves --------------------------------------------------------------------

struct SaveCase {
    const char *name;
    scripted::Picture picture;  // the converted bitmap
    int32_t formatCode;
    int32_t sourceHeight;
    int32_t status;
    uint32_t mapLength;  // written, when the save succeeds
};

TEST(HostileInput, SavesOfConvertedBitmapsTheHeaderCannotHold) {
    const SaveCase cases[] = {
        {"palette count far beyond 256",
         {.depth = 8, .width = 4, .height = 2, .entries = 10923},
         RasterFormatId,
         2,
         StatusSuccess,
         768},
        {"palette count beyond 256, run-length",
         {.depth = 8, .width = 4, .height = 2, .entries = 70000},
         RasterRleFormatId,
         2,
         StatusSuccess,
         768},
        {"negative palette count",
         {.depth = 8, .width = 4, .height = 2, .entries = -5},
         RasterFormatId,
         2,
         StatusSuccess,
         0},
        {"palette count 257 at depth 1",
         {.depth = 1, .width = 9, .height = 1, .entries = 257},
         RasterFormatId,
         1,
         StatusSuccess,
         768},
        {"width beyond 65535",
         {.depth = 8, .width = 65536, .height = 1, .entries = 0},
         RasterFormatId,
         1,
         StatusInvalidFormat,
         0},
        {"negative width",
         {.depth = 24, .width = -3, .height = 1, .entries = 0},
         RasterRleFormatId,
         1,
         StatusInvalidFormat,
         0},
        {"height beyond 65535",
         {.depth = 1, .width = 1, .height = 65536, .entries = 0},
         RasterFormatId,
         65536,
         StatusInvalidFormat,
         0},
        {"converted height other than the source's",
         {.depth = 8, .width = 4, .height = 3, .entries = 0},
         RasterFormatId,
         2,
         StatusInvalidFormat,
         0},
    };
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(c.name);
        testkernel::reset();
        scripted::SaveScenario s(c.picture, c.formatCode, "hostile-out.ras");
        s.source.height = c.sourceHeight;
        // A row buffer of exactly one line and a palette of exactly one
        // block: no byte past either exists.
        s.conversion.rowBuffer.assign(
            scripted::paddedRowBytes(c.picture.depth, std::max(c.picture.width, 0)), 0);
        s.conversion.paletteInOwnBlock = true;
        EXPECT_EQ(s.save(), c.status);
        EXPECT_EQ(s.conversion.count(scripted::Service::Release), 1);
        EXPECT_EQ(testkernel::liveBlocks(), 0u);
        EXPECT_EQ(testkernel::openHandles(), 0u);
        if (c.status != StatusSuccess) {
            EXPECT_FALSE(testkernel::hasFile("hostile-out.ras")) << "refused before the file";
            continue;
        }
        Bytes file = testkernel::fileBytes("hostile-out.ras");
        ASSERT_GE(file.size(), 32u + c.mapLength);
        EXPECT_EQ(uint32_t{file[30]} << 8 | file[31], c.mapLength);
        EXPECT_EQ(file[28], 0);
        EXPECT_EQ(file[29], 0);
    }
}

}  // namespace
