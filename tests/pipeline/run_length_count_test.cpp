// Every version of the run-length element count, and the chosen one,
// against the byte-wise walk of raster/run_length_walk.h: on streams of
// plain stretches of every length, escaped 0x80s and runs (0x80 among
// their counts and values too), at every span end and for limits that stop
// in plain bytes, in runs and never; and measurePixelData on a stream whose
// elements straddle the blocks it reads.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/completeness.h"
#include "pipeline/run_length_count.h"
#include "raster/run_length_walk.h"
#include "support/raster_bytes.h"

namespace {

// A stream of count elements of every kind, escapes falling anywhere.
std::vector<uint8_t> mixedStream(uint32_t seed, size_t count) {
    std::mt19937 random(seed);  // 32-bit results
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < count; ++i) {
        switch (random() % 4) {
        case 0:  // a plain stretch of 1 to 150 bytes
            for (auto n = static_cast<uint32_t>(1 + random() % 150); n > 0; --n)
                stream.push_back(static_cast<uint8_t>(random() % 0x7F));
            break;
        case 1: stream.insert(stream.end(), {0x80, 0x00}); break;
        case 2:
            stream.insert(stream.end(), {0x80, static_cast<uint8_t>(1 + random() % 255),
                                         static_cast<uint8_t>(random())});
            break;
        default: stream.insert(stream.end(), {0x80, 0x80, 0x80}); break;
        }
    }
    return stream;
}

struct Counted {
    size_t stop;
    uint64_t placed;
};

// The walk's answer for the span [0, end): pieces until the limit or until
// the walk holds an element the span cuts.
Counted walked(const std::vector<uint8_t> &stream, size_t end, uint64_t enough) {
    raster::RunLengthWalk walk;
    raster::RunLengthPiece piece;
    const uint8_t *at = stream.data();
    const uint8_t *last = stream.data() + end;
    const uint8_t *done = at;
    uint64_t placed = 0;
    while (raster::nextRunLengthPiece(walk, at, last, piece)) {
        if (!piece.isRun() && placed + piece.count >= enough) {
            return {static_cast<size_t>(piece.plain - stream.data()) +
                        static_cast<size_t>(enough - placed),
                    enough};
        }
        placed += piece.count;
        done = at;
        if (placed >= enough) break;
    }
    return {static_cast<size_t>(done - stream.data()), placed};
}

void checkCounter(sunras::RunLengthCounter count) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const std::vector<uint8_t> stream = mixedStream(seed, 40);
        const uint64_t total = walked(stream, stream.size(), UINT64_MAX).placed;
        for (size_t end = 0; end <= stream.size(); ++end) {
            // Each span in a block of its own size, so that a read past its
            // end is a read outside the block (seen by the sanitizers).
            const std::vector<uint8_t> span(stream.begin(),
                                            stream.begin() + static_cast<std::ptrdiff_t>(end));
            for (uint64_t enough : {uint64_t{1}, uint64_t{2}, uint64_t{65}, uint64_t{200},
                                    total / 2, total, total + 1, UINT64_MAX}) {
                if (enough == 0) continue;
                const Counted expected = walked(stream, end, enough);
                uint64_t placed = 0;
                const uint8_t *stop = count(span.data(), span.data() + end, placed, enough);
                ASSERT_EQ(static_cast<size_t>(stop - span.data()), expected.stop)
                    << "seed " << seed << ", span of " << end << ", limit " << enough;
                ASSERT_EQ(placed, expected.placed)
                    << "seed " << seed << ", span of " << end << ", limit " << enough;
            }
        }
    }
}

TEST(RunLengthCount, EveryVersionStopsWhereTheWalkDoes) {
    for (const sunras::RunLengthCountVersion &version : sunras::runLengthCountVersions()) {
        SCOPED_TRACE(version.name);
        checkCounter(version.count);
    }
    SCOPED_TRACE("chosen");
    checkCounter(sunras::countRunLengthElements);
    EXPECT_STREQ(sunras::runLengthCountVersions().front().name, "plain");
}

// measurePixelData reads 256 KB blocks: elements cut by their ends, or
// ending just before them, are finished by the next block.
TEST(RunLengthCount, MeasuresElementsAcrossTheBlocksRead) {
    constexpr size_t Block = size_t{1} << 18;
    for (size_t cut : {Block - 3, Block - 2, Block - 1}) {
        std::vector<uint8_t> stream = mixedStream(7, 40000);
        ASSERT_GT(stream.size(), 2 * Block);
        for (size_t at : {cut, Block + cut})
            stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), {0x80, 0x05, 0x80});
        const uint64_t total = walked(stream, stream.size(), UINT64_MAX).placed;
        // 1000 bytes a row: the stream's last row is cut short, the rows
        // the header claims past it are missing.
        const uint32_t height = static_cast<uint32_t>(total / 1000) + 2;
        const testbytes::HeaderFields fields{
            .width = 1000, .height = height, .depth = 8, .type = 2};
        const std::vector<uint8_t> file = testbytes::concat({testbytes::header(fields), stream});
        std::string name = testing::TempDir() + "run-length-count-XXXXXX";
        const int fd = ::mkstemp(name.data());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
        ::close(fd);
        sunras::PixelDataExtent extent;
        std::string error;
        ASSERT_TRUE(sunras::measurePixelData(name, extent, error)) << error;
        std::remove(name.c_str());
        EXPECT_EQ(extent.presentBytes, total) << "escapes cut at " << cut;
        EXPECT_EQ(extent.endRow, static_cast<int32_t>(total / 1000 + 1));
    }
}

}  // namespace
