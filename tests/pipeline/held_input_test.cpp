// Inputs held for the filter: bytes the host holds (RasterInput::openBytes)
// and bytes read once (HeldInput), in memory or moved into a private file.
// Each reads as the same file read by name does, keeps no more than the
// header's rows can reach, and reaches the filter by a name that is no
// file of the system's where the bytes are in memory.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/stand_in.h"
#include "pipeline/pipeline.h"
#include "support/raster_bytes.h"
#include "support/recording_ends.h"

namespace {

using sunras::HeldInput;
using sunras::HostFailure;
using sunras::RasterInput;

// A 24-bit plain file of width x height pixels, every byte its own value.
std::vector<uint8_t> plainFile(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rows(size_t{width} * 3 * height);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return testbytes::rasterFile({.width = width, .height = height, .depth = 24}, {}, rows);
}

std::vector<std::vector<uint8_t>> decodedRows(RasterInput &input) {
    testends::RecordingSink sink;
    HostFailure failure;
    const sunras::DecodeOutcome done = sunras::decodeRaster(input, sink, failure);
    EXPECT_EQ(done.result, sunras::DecodeResult::Done) << failure.message;
    return sink.rows;
}

std::vector<std::vector<uint8_t>> rowsByName(const std::vector<uint8_t> &file) {
    RasterInput input;
    HostFailure failure;
    EXPECT_TRUE(input.open(testends::scratchFile("held.ras", file), {}, failure))
        << failure.message;
    return decodedRows(input);
}

bool isMemoryFileName(const std::string &name) {
    return name.rfind(sunras_kernel::MemoryFilePrefix, 0) == 0;
}

// Bytes from memory: the filter opens a memory file, the host reads the
// bytes where they are, and the picture is the file's. Bytes past what
// the header's rows can reach are not part of the input; the memory file
// is gone with the input.
TEST(BytesInMemory, ReadAsTheFileByName) {
    std::vector<uint8_t> file = plainFile(100, 60);
    const std::vector<std::vector<uint8_t>> expected = rowsByName(file);
    const uint64_t limit = sunras::rasterInputLimit(*sunras::parseRasterHeader(file.data(), 32));
    std::vector<uint8_t> longer = file;
    longer.resize(limit + 1000, 0x55);
    std::string name;
    {
        RasterInput input;
        HostFailure failure;
        ASSERT_TRUE(input.openBytes(longer.data(), longer.size(), {}, failure)) << failure.message;
        name = input.filterPath();
        EXPECT_TRUE(isMemoryFileName(name)) << name;
        EXPECT_EQ(input.fileSize(), limit);
        ASSERT_TRUE(input.extent());
        EXPECT_TRUE(input.extent()->complete());
        EXPECT_EQ(input.extent()->trailingBytes, limit - file.size());
        EXPECT_EQ(decodedRows(input), expected);
    }
    EXPECT_LT(KernelOpenFile(name.c_str(), KernelOpenReadOnly, 0), 0) << "withdrawn";
}

// What the pipeline refuses from a file it refuses from bytes alike.
TEST(BytesInMemory, RefusedAsFilesAre) {
    const std::vector<uint8_t> file = plainFile(10, 10);
    const std::vector<uint8_t> noMagic(64, 0);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        HostFailure::Kind kind;
    };
    const std::vector<Case> cases = {
        {"none", {}, HostFailure::Kind::Format},
        {"a short header", {file.begin(), file.begin() + 20}, HostFailure::Kind::Format},
        {"no magic", noMagic, HostFailure::Kind::Format},
        {"no pixels", testbytes::rasterFile({.width = 0, .height = 5, .depth = 8}, {}, {}),
         HostFailure::Kind::Format},
    };
    for (const Case &c : cases) {
        RasterInput input;
        HostFailure failure;
        EXPECT_FALSE(input.openBytes(c.bytes.data(), c.bytes.size(), {}, failure)) << c.what;
        EXPECT_EQ(failure.kind, c.kind) << c.what << ": " << failure.message;
    }
    RasterInput cut;
    HostFailure failure;
    ASSERT_TRUE(cut.openBytes(file.data(), file.size() - 5, {}, failure)) << failure.message;
    ASSERT_TRUE(cut.extent());
    EXPECT_EQ(cut.extent()->endRow, 10);
    EXPECT_FALSE(cut.extent()->complete());
}

// Pieces of any size are kept as far as the header's limit, and an input
// whose first 32 bytes are no raster header keeps only those.
TEST(HeldInputs, KeepWhatTheHeaderLetsIn) {
    const std::vector<uint8_t> file = plainFile(64, 32);
    const uint64_t limit = sunras::rasterInputLimit(*sunras::parseRasterHeader(file.data(), 32));
    std::vector<uint8_t> stream = file;
    stream.resize(limit + 5000, 0xAA);
    for (size_t piece :
         {size_t{1}, size_t{5}, size_t{31}, size_t{32}, size_t{4096}, stream.size()}) {
        HeldInput held;
        std::string error;
        for (size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(held.take(stream.data() + at, std::min(piece, stream.size() - at), error))
                << error;
        EXPECT_EQ(held.size(), limit) << piece;
        EXPECT_EQ(held.wanted(), 0u) << piece;
        EXPECT_TRUE(held.cut()) << piece;
        EXPECT_FALSE(held.inFile());
        EXPECT_EQ(std::memcmp(held.bytes(), stream.data(), limit), 0) << piece;
    }
    HeldInput whole;
    std::string error;
    ASSERT_TRUE(whole.take(file.data(), file.size(), error));
    EXPECT_FALSE(whole.cut()) << "nothing offered past the limit";
    EXPECT_EQ(whole.wanted(), limit - file.size());

    const std::vector<uint8_t> noMagic(1000, 1);
    HeldInput refused;
    ASSERT_TRUE(refused.take(noMagic.data(), noMagic.size(), error));
    EXPECT_EQ(refused.size(), 32u);
    RasterInput input;
    HostFailure failure;
    EXPECT_FALSE(refused.open(input, {}, failure));
    EXPECT_EQ(failure.kind, HostFailure::Kind::Format) << failure.message;
}

// Past the memory limit the bytes move into a private file, which the
// input takes over: read as the same bytes held in memory.
TEST(HeldInputs, PastTheMemoryLimitMoveIntoAPrivateFile) {
    const std::vector<uint8_t> file = plainFile(90, 70);
    const std::vector<std::vector<uint8_t>> expected = rowsByName(file);
    for (uint64_t memoryLimit : {uint64_t{16}, uint64_t{1000}, uint64_t{file.size() - 1}}) {
        HeldInput held(memoryLimit);
        std::string error;
        for (size_t at = 0; at < file.size(); at += 777)
            ASSERT_TRUE(held.take(file.data() + at, std::min<size_t>(777, file.size() - at), error))
                << error;
        EXPECT_TRUE(held.inFile()) << memoryLimit;
        EXPECT_EQ(held.size(), file.size());
        RasterInput input;
        HostFailure failure;
        ASSERT_TRUE(held.open(input, {}, failure)) << failure.message;
        EXPECT_FALSE(isMemoryFileName(input.filterPath()));
        EXPECT_EQ(input.fileSize(), file.size());
        EXPECT_EQ(decodedRows(input), expected) << memoryLimit;
    }
    HeldInput inMemory(file.size());
    std::string error;
    ASSERT_TRUE(inMemory.take(file.data(), file.size(), error));
    EXPECT_FALSE(inMemory.inFile()) << "at the limit, still in memory";
    RasterInput input;
    HostFailure failure;
    ASSERT_TRUE(inMemory.open(input, {}, failure)) << failure.message;
    EXPECT_TRUE(isMemoryFileName(input.filterPath()));
    EXPECT_EQ(decodedRows(input), expected);
}

// Threads read the same bytes at once, each through a memory file of its
// own, and each also from bytes it holds alone: all read the picture (and
// the thread sanitizer sees the kernel's lendings and handles shared).
TEST(BytesInMemory, ThreadsReadTheSameBytesAtOnce) {
    const std::vector<uint8_t> file = plainFile(120, 80);
    const std::vector<std::vector<uint8_t>> expected = rowsByName(file);
    constexpr int Threads = 8;
    std::vector<int> wrong(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                RasterInput shared;
                HeldInput held;
                RasterInput own;
                HostFailure failure;
                std::string error;
                const bool opened = shared.openBytes(file.data(), file.size(), {}, failure) &&
                                    held.take(file.data(), file.size(), error) &&
                                    held.open(own, {}, failure);
                if (!opened || decodedRows(shared) != expected || decodedRows(own) != expected)
                    ++wrong[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
}

}  // namespace
