// fltInfo over the test kernel.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "raster/filter.h"
#include "support/raster_bytes.h"
#include "support/kernel_fixture.h"
#include "support/test_kernel.h"

namespace {

using testbytes::HeaderFields;

// Stores header bytes as a file in the test kernel, opens it as the host would and hands the
// handle to fltInfo, then checks the status, the record and the recorded kernel calls. Most tests
// go through probe(), which refills the shared record with 0x5A on each call, so one test can
// probe many headers in turn. Tests that need the handle itself, a null pointer or memory behind
// the record build their own request, and then the record does not hold the marker unless they
// fill it.
class ProbeTest : public testkernel::FreshKernel {
protected:
    // Probes bytes as a file the host has opened; the record starts filled
    // with a marker so that untouched fields show.
    int32_t probe(std::vector<uint8_t> bytes) {
        testkernel::putFile("probe.ras", std::move(bytes));
        int32_t handle = testkernel::openForHost("probe.ras");
        std::memset(&info, 0x5A, sizeof info);
        InfoRequest request{handle, &info};
        // Opening the file must not count: a test below expects exactly two calls, both from
        // fltInfo.
        testkernel::clearCalls();
        return fltInfo(&request);
    }

    // Compares raw bytes, padding included, which works because both records were filled by
    // memset. It means something only after probe() has set the marker.
    bool isUntouched() const {
        FileInfoRecord marker;
        std::memset(&marker, 0x5A, sizeof marker);
        return std::memcmp(&marker, &info, sizeof info) == 0;
    }

    FileInfoRecord info{};
};

TEST_F(ProbeTest, NullRequestTouchesNothing) {
    EXPECT_EQ(fltInfo(nullptr), StatusNullRequest);
    EXPECT_TRUE(testkernel::calls().empty());
}

TEST_F(ProbeTest, RequestWithoutRecordIsNullRequest) {
    testkernel::putFile("a.ras", testbytes::header({.width = 1, .height = 1}));
    InfoRequest request{testkernel::openForHost("a.ras"), nullptr};
    // The handle is valid and its opening is dropped from the record, so the null record is the
    // only reason for the status.
    testkernel::clearCalls();
    EXPECT_EQ(fltInfo(&request), StatusNullRequest);
    EXPECT_TRUE(testkernel::calls().empty()) << "no kernel call";
}

TEST_F(ProbeTest, FillsRecordFromHeader) {
    ASSERT_EQ(probe(testbytes::header({.width = 640, .height = 480, .depth = 24, .type = 1})),
              StatusSuccess);
    EXPECT_EQ(info.formatId, RasterFormatId);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.bitsPerPixel, 24);
    // 640 pixels of 3 bytes give 1920 bytes a row, already a multiple of 4, so no padding enters
    // the product.
    EXPECT_EQ(info.imageSize, 640 * 3 * 480);
    EXPECT_STREQ(info.compressionName, "None");
    EXPECT_EQ(info.deepFlag, 1u);
}

TEST_F(ProbeTest, SeeksToStartThenReadsThirtyBytes) {
    ASSERT_EQ(probe(testbytes::header({.width = 4, .height = 4})), StatusSuccess);
    const auto &calls = testkernel::calls();
    // Exactly two calls also means that the probe does not close the handle, which stays with the
    // host.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call, testkernel::Call::Seek);
    EXPECT_EQ(calls[0].argument1, 0);
    EXPECT_EQ(calls[0].argument2, 0);
    EXPECT_EQ(calls[1].call, testkernel::Call::Read);
    EXPECT_EQ(calls[1].argument1, 30);
}

TEST_F(ProbeTest, ProbesFromStartWhereverHandleStands) {
    testkernel::putFile("moved.ras", testbytes::header({.width = 7, .height = 3}));
    int32_t handle = testkernel::openForHost("moved.ras");
    // Moves the handle into the middle of the header; a probe that read from the current position
    // would get the wrong fields.
    KernelSeekFile(handle, 17, 0);
    InfoRequest request{handle, &info};
    ASSERT_EQ(fltInfo(&request), StatusSuccess);
    EXPECT_EQ(info.width, 7);
    // A seek by 0 from the current position moves nothing and returns where the handle stands.
    EXPECT_EQ(KernelSeekFile(handle, 0, 1), 30) << "left after the bytes read";
}

TEST_F(ProbeTest, ShortFileIsReadFailure) {
    std::vector<uint8_t> bytes = testbytes::header({.width = 1, .height = 1});
    // One byte less than the probe reads: a partial read counts as a failure, and no field is
    // filled from it.
    bytes.resize(29);
    EXPECT_EQ(probe(bytes), StatusReadFailed);
    EXPECT_TRUE(isUntouched());

    // Growing the vector again appends a zero byte, which makes the header just long enough.
    bytes.resize(30);
    EXPECT_EQ(probe(bytes), StatusSuccess) << "30 bytes are all the probe needs";
    EXPECT_EQ(probe({}), StatusReadFailed);
}

TEST_F(ProbeTest, BadHandleIsReadFailure) {
    // This test opens no file, so neither 12345 nor -1 names an open handle.
    InfoRequest request{12345, &info};
    EXPECT_EQ(fltInfo(&request), StatusReadFailed);
    request.fileHandle = -1;
    EXPECT_EQ(fltInfo(&request), StatusReadFailed);
}

TEST_F(ProbeTest, MissingMagicLeavesRecordUntouched) {
    for (uint32_t magic : {0x956AA659u, 0x00000000u, 0x59A66A94u, 0x89504E47u}) {
        EXPECT_EQ(probe(testbytes::header({.width = 1, .height = 1, .magic = magic})),
                  StatusInvalidFormat)
            << std::hex << magic;
        // The magic is checked before the first field is written, so all the marker bytes survive.
        EXPECT_TRUE(isUntouched());
    }
}

// The upper 16 bits of each word are ignored: width 0x00010010 reads as 0x0010 = 16, height
// 0xFFFF0002 as 2, and type 0x00010002 as 2, which is named Run Length.
TEST_F(ProbeTest, ReadsOnlyLowHalvesOfWords) {
    ASSERT_EQ(
        probe(testbytes::header(
            {.width = 0x00010010, .height = 0xFFFF0002, .depth = 0x00AB0008, .type = 0x00010002})),
        StatusSuccess);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_STREQ(info.compressionName, "Run Length");
}

TEST_F(ProbeTest, CompressionNameByType) {
    // Types 2, 4 and 5 have names of their own; the others tried, up to the largest 16-bit value,
    // fall back to None rather than fail.
    const struct {
        uint32_t type;
        const char *name;
    } cases[] = {{0, "None"},          {1, "None"},         {2, "Run Length"}, {3, "None"},
                 {4, "Embedded TIFF"}, {5, "Embedded IFF"}, {6, "None"},       {65535, "None"}};
    for (const auto &c : cases) {
        ASSERT_EQ(probe(testbytes::header({.width = 1, .height = 1, .type = c.type})),
                  StatusSuccess);
        EXPECT_STREQ(info.compressionName, c.name) << "type " << c.type;
        // The name is copied with its zero and nothing else of the field is written.
        size_t length = std::strlen(c.name);
        // For None, the name and its zero fill bytes 0 to 4, so the marker must still stand from
        // byte 5 on.
        for (size_t i = length + 1; i < sizeof info.compressionName; ++i) {
            EXPECT_EQ(static_cast<uint8_t>(info.compressionName[i]), 0x5A);
        }
    }
}

TEST_F(ProbeTest, ImageSizeAndDeepFlag) {
    // Each row is rounded up to whole bytes, then to a multiple of 4, and multiplied by the
    // height. 33 pixels at 1 bit take 5 bytes, stored as 8. For 65535 pixels at 65535 bits the bit
    // count, 4294836225, already exceeds a signed 32-bit value; the row takes 536854532 bytes, and
    // five such rows reach the cap.
    const struct {
        uint32_t depth, width, height;
        int32_t imageSize;
        // Set from depth 9 upward; 8 and below, 0 included, leave it at 0.
        uint32_t deep;
    } cases[] = {
        {1, 3, 2, 8, 0},
        {1, 33, 1, 8, 0},
        {4, 7, 2, 8, 0},
        {8, 5, 3, 24, 0},
        {24, 1, 1, 4, 1},
        {32, 10, 10, 400, 1},
        {0, 100, 100, 0, 0},
        {9, 1, 1, 4, 1},
        {16, 3, 2, 16, 1},
        {8, 65535, 32767, 65536 * 32767, 0},
        {65535, 65535, 1, 536854532, 1},
        // 4 GiB and more in the host: the largest signed 32-bit value.
        {32, 65535, 65535, 2147483647, 1},
        {8, 65535, 65535, 2147483647, 0},
        {65535, 65535, 5, 2147483647, 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(
            probe(testbytes::header({.width = c.width, .height = c.height, .depth = c.depth})),
            StatusSuccess);
        EXPECT_EQ(info.imageSize, c.imageSize) << c.depth << " " << c.width << " " << c.height;
        EXPECT_EQ(info.deepFlag, c.deep) << "depth " << c.depth;
        EXPECT_EQ(info.bitsPerPixel, static_cast<int32_t>(c.depth));
    }
}

TEST_F(ProbeTest, WritesOnlyItsSevenFields) {
    // The bytes directly behind the record catch a write that runs past its end.
    struct Padded {
        FileInfoRecord record;
        uint8_t after[32];
    } padded;
    std::memset(&padded, 0x5A, sizeof padded);
    testkernel::putFile("a.ras", testbytes::header({.width = 2, .height = 2}));
    InfoRequest request{testkernel::openForHost("a.ras"), &padded.record};
    ASSERT_EQ(fltInfo(&request), StatusSuccess);
    for (uint8_t byte : padded.after) EXPECT_EQ(byte, 0x5A);
}

}  // namespace
