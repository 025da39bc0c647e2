// The loader's read buffer over the test kernel: bulk takes across blocks,
// the eager refill, zero bytes past a short read, and the span view that
// the run-length decoder reads through.
#include <vector>

#include <gtest/gtest.h>

#include "raster/read_buffer.h"
#include "support/kernel_fixture.h"
#include "support/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testkernel::Call;

class ReadBufferTest : public testkernel::FreshKernel {
protected:
    void SetUp() override {
        FreshKernel::SetUp();
        for (size_t i = 0; i < 100; ++i) data.push_back(static_cast<uint8_t>(i + 1));
        testkernel::putFile("data", data);
        handle = testkernel::openForHost("data");
    }

    Bytes data;
    int32_t handle = -1;
};

TEST_F(ReadBufferTest, TakesCrossBlocksAndPastTheEndYieldZero) {
    // Every take length with every block size: the bytes come out in file
    // order, then zero.
    for (uint32_t size : {1u, 2u, 3u, 7u, 64u, 99u, 100u, 101u, 4096u}) {
        for (size_t take : {1u, 2u, 5u, 13u, 64u, 150u}) {
            SCOPED_TRACE(std::to_string(size) + " " + std::to_string(take));
            KernelSeekFile(handle, 0, KernelSeekStart);
            Bytes block(size, 0xCD);
            raster::ReadBuffer buffer = raster::startReading(handle, block.data(), size);
            Bytes taken;
            while (taken.size() < 260) {
                Bytes piece(take, 0xEE);
                raster::takeBytes(buffer, piece.data(), take);
                taken.insert(taken.end(), piece.begin(), piece.end());
                ASSERT_LT(buffer.index, size);
            }
            Bytes expected = data;
            expected.resize(taken.size(), 0);
            EXPECT_EQ(taken, expected);
        }
    }
}

TEST_F(ReadBufferTest, NextBlockIsReadAsSoonAsTheIndexReachesTheSize) {
    Bytes block(4);
    raster::ReadBuffer buffer = raster::startReading(handle, block.data(), 4);
    EXPECT_EQ(testkernel::countOf(Call::Read), 1);
    Bytes out(4);
    raster::takeBytes(buffer, out.data(), 3);
    EXPECT_EQ(testkernel::countOf(Call::Read), 1);
    raster::takeBytes(buffer, out.data(), 1);
    EXPECT_EQ(testkernel::countOf(Call::Read), 2);
    EXPECT_EQ(buffer.index, 0u);
    // A take of several blocks reads each of them once, in order.
    Bytes many(12);
    raster::takeBytes(buffer, many.data(), 12);
    EXPECT_EQ(testkernel::countOf(Call::Read), 5);
    EXPECT_EQ(many, Bytes(data.begin() + 4, data.begin() + 16));
    for (const auto &record : testkernel::calls()) {
        if (record.call == Call::Read) {
            EXPECT_EQ(record.argument1, 4);
        }
    }
}

TEST_F(ReadBufferTest, ShortReadLeavesTheRestOfTheBlockZero) {
    testkernel::addFault({Call::Read, 2, testkernel::FaultKind::Short, 2});
    testkernel::addFault({Call::Read, 3, testkernel::FaultKind::Fail});
    Bytes block(5, 0xCD);
    raster::ReadBuffer buffer = raster::startReading(handle, block.data(), 5);
    Bytes out(15);
    raster::takeBytes(buffer, out.data(), 15);
    // The second block came 2 short, the third not at all.
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ReadBufferTest, SpanSourceRefillsWithTheNextBlock) {
    Bytes block(3);
    raster::ReadBuffer buffer = raster::startReading(handle, block.data(), 3);
    Bytes first(2);
    raster::takeBytes(buffer, first.data(), 2);
    raster::ByteSpanSource source = raster::spanSource(buffer);
    Bytes seen;
    for (int i = 0; i < 7; ++i) {
        ASSERT_NE(source.next, source.end);
        seen.push_back(*source.next++);
        if (source.next == source.end) source.refill(&source);
    }
    EXPECT_EQ(seen, (Bytes{3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
