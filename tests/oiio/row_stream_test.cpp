// The OpenImageIO plugin's bridge between the pipeline's pushed rows and
// the reader's pulled ones (oiio/row_stream.h), without OpenImageIO: every
// order of reads gives the rows a whole decode gives, a stream stopped
// while its decode waits for room ends, and streams on many threads at
// once keep to their own rows. Built in the sanitizer builds too, where
// ThreadSanitizer watches the queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "row_stream.h"
#include "support/raster_bytes.h"

namespace {

using sunras::oiio::decodeRows;
using sunras::oiio::LaneChoice;
using sunras::oiio::probeShape;
using sunras::oiio::RowStream;

// A raster file of random pixels (rows of width * depth / 8 bytes, even
// length), written to a private folder; removed with the fixture.
struct RasterFile {
    std::filesystem::path path;

    RasterFile(uint32_t width, uint32_t height, uint32_t depth, unsigned seed, size_t keep = 0) {
        std::mt19937 random(seed);
        const size_t rowBytes = (size_t{width} * depth / 8 + 1) / 2 * 2;
        std::vector<uint8_t> pixels(rowBytes * height);
        for (uint8_t &byte : pixels) byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> map;
        if (depth == 8)  // a colored map: the rows come as RGB
            for (int i = 0; i < 768; ++i) map.push_back(static_cast<uint8_t>(random()));
        testbytes::HeaderFields fields;
        fields.width = width;
        fields.height = height;
        fields.depth = depth;
        fields.length = static_cast<uint32_t>(pixels.size());
        fields.mapType = map.empty() ? 0 : 1;
        fields.mapLength = static_cast<uint32_t>(map.size());
        std::vector<uint8_t> bytes = testbytes::rasterFile(fields, map, pixels);
        if (keep > 0) bytes.resize(keep);
        path = std::filesystem::temp_directory_path() /
               ("sunras-row-stream-" + std::to_string(::getpid()) + "-" + std::to_string(seed) +
                ".ras");
        std::FILE *file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    ~RasterFile() { std::filesystem::remove(path); }
};

std::unique_ptr<sunras::RasterInput> opened(const RasterFile &file) {
    auto input = std::make_unique<sunras::RasterInput>();
    sunras::HostFailure failure;
    EXPECT_TRUE(input->open(file.path, {}, failure)) << failure.message;
    return input;
}

// The rows a decode of the whole picture on this thread gives.
std::vector<uint8_t> wholeRows(sunras::RasterInput &input, sunras::PictureShape &shape) {
    std::string error;
    EXPECT_TRUE(probeShape(input, {}, shape, error)) << error;
    std::vector<uint8_t> rows(shape.rowBytes() * shape.height);
    EXPECT_TRUE(decodeRows(input, {}, 0, rows.data(), error)) << error;
    return rows;
}

// Reads of [first, last) in order, and whether each restarts the stream.
struct Read {
    uint32_t first, last;
};
struct Pattern {
    const char *name;
    std::vector<Read> reads;
};

const std::vector<Pattern> Patterns = {
    {"whole", {{0, 300}}},
    {"row by row", {{0, 1}, {1, 2}, {2, 3}, {3, 300}}},
    {"strips of 64", {{0, 64}, {64, 128}, {128, 192}, {192, 256}, {256, 300}}},
    {"skipping ahead", {{5, 6}, {100, 101}, {290, 300}}},
    {"back to the top", {{200, 210}, {0, 10}, {150, 300}}},
    {"bottom up", {{299, 300}, {298, 299}, {0, 1}}},
};

class RowStreamTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RowStreamTest, EveryOrderOfReadsGivesTheRowsOfAWholeDecode) {
    const uint32_t depth = GetParam();
    RasterFile file(333, 300, depth, depth);
    auto input = opened(file);
    sunras::PictureShape shape;
    const std::vector<uint8_t> expected = wholeRows(*input, shape);
    const size_t rowBytes = shape.rowBytes();
    for (const Pattern &pattern : Patterns) {
        SCOPED_TRACE(pattern.name);
        auto stream = std::make_unique<RowStream>();
        std::string error;
        ASSERT_TRUE(stream->start(*input, {}, error)) << error;
        EXPECT_EQ(stream->shape().kind, shape.kind);
        for (const Read &read : pattern.reads) {
            // As RasInput does: a row before the next one starts again.
            if (read.first < stream->next()) {
                stream = std::make_unique<RowStream>();
                ASSERT_TRUE(stream->start(*input, {}, error)) << error;
            }
            std::vector<uint8_t> rows((read.last - read.first) * rowBytes);
            ASSERT_TRUE(stream->read(read.first, read.last, rows.data(), error)) << error;
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(),
                                   expected.begin() + std::ptrdiff_t(read.first * rowBytes)))
                << "rows " << read.first << " to " << read.last;
            EXPECT_EQ(stream->next(), read.last);
        }
        std::vector<uint8_t> row(rowBytes);
        EXPECT_FALSE(stream->read(0, 1, row.data(), error)) << "row 0 again, without a restart";
        EXPECT_NE(error.find("read before"), std::string::npos) << error;
    }
}

// 8 bits with a colored map (RGB), 24 bits (RGB), 32 bits whose pad varies (RGBA).
INSTANTIATE_TEST_SUITE_P(Depths, RowStreamTest, ::testing::Values(8u, 24u, 32u));

TEST(RowStream, StopsWhileItsDecodeWaitsForRoom) {
    // Far more rows than the queue holds: the decode waits for room until
    // the stream is stopped.
    RasterFile file(4000, 2000, 24, 7);
    auto input = opened(file);
    for (uint32_t taken : {0u, 1u, 500u}) {
        RowStream stream;
        std::string error;
        ASSERT_TRUE(stream.start(*input, {}, error)) << error;
        std::vector<uint8_t> rows(size_t{taken} * stream.shape().rowBytes() + 1);
        if (taken > 0) {
            ASSERT_TRUE(stream.read(0, taken, rows.data(), error)) << error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.stop();
        stream.stop();  // twice is once
    }
}

TEST(RowStream, ACutFileGivesItsRowsAndZeroForTheMissingOnes) {
    RasterFile whole(100, 50, 24, 9);
    RasterFile cut(100, 50, 24, 9, 32 + 300 * 20 + 150);
    auto wholeInput = opened(whole);
    auto cutInput = opened(cut);
    sunras::PictureShape shape;
    const std::vector<uint8_t> expected = wholeRows(*wholeInput, shape);
    RowStream stream;
    std::string error;
    ASSERT_TRUE(stream.start(*cutInput, {}, error)) << error;
    std::vector<uint8_t> rows(expected.size());
    ASSERT_TRUE(stream.read(0, 50, rows.data(), error)) << error;
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 300 * 20, expected.begin()));
    EXPECT_TRUE(std::all_of(rows.begin() + 300 * 21, rows.end(), [](uint8_t b) { return b == 0; }));
}

TEST(RowStream, StreamsOnManyThreadsKeepToTheirOwnRows) {
    RasterFile file(700, 400, 32, 11);
    auto input = opened(file);
    sunras::PictureShape shape;
    const std::vector<uint8_t> expected = wholeRows(*input, shape);
    std::vector<std::thread> threads;
    std::vector<int> matched(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            auto own = opened(file);
            RowStream stream;
            std::string error;
            if (!stream.start(*own, {}, error)) return;
            std::vector<uint8_t> rows(expected.size());
            const uint32_t step = 1 + static_cast<uint32_t>(t) * 13;
            bool ok = true;
            for (uint32_t y = 0; y < shape.height && ok; y += step) {
                const uint32_t last = std::min(shape.height, y + step);
                ok = stream.read(y, last, rows.data() + y * shape.rowBytes(), error);
            }
            matched[static_cast<size_t>(t)] = ok && rows == expected;
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(std::count(matched.begin(), matched.end(), 1), 8);
}

}  // namespace
