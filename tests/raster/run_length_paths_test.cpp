// Every version of the codec against plain one-byte-at-a-time versions of
// the same rules (the decoding through the grammar's walker), and the
// vector versions against the plain version, on inputs large enough to
// reach their window paths: the same encoded bytes, the same decoded bytes,
// the same bytes taken and the same refills, and nothing written past what
// the decoder places.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "raster/run_length_versions.h"
#include "raster/run_length_walk.h"
#include "run_length_versions_param.h"
#include "support/block_source.h"

namespace {

using Bytes = std::vector<uint8_t>;
using raster::ByteSpanSource;
constexpr uint8_t Escape = 0x80;

// The encoding rules written out one run at a time.
Bytes referenceEncode(const Bytes &input) {
    Bytes out;
    auto single = [&out](uint8_t v) {
        out.push_back(v);
        if (v == Escape) out.push_back(0x00);
    };
    for (size_t i = 0; i < input.size();) {
        uint8_t v = input[i];
        size_t end = i + 1;
        while (end < input.size() && input[end] == v) ++end;
        size_t r = end - i;
        if (r == 1) {
            single(v);
        } else if (r == 2 && v != Escape && end != input.size()) {
            out.insert(out.end(), {v, v});
        } else {
            for (; r > 256; r -= 256) out.insert(out.end(), {Escape, 0xFF, v});
            if (r == 1)
                single(v);
            else
                out.insert(out.end(), {Escape, static_cast<uint8_t>(r - 1), v});
        }
        i = end;
    }
    return out;
}

// The stream in exact-size heap blocks, zeros past its end, counting the
// bytes taken and the refills (support/block_source.h).
using Blocks = testbytes::BlockSource;

// The decoding steps one byte at a time: each byte taken from the source
// goes through the walker of the element grammar (raster/run_length_walk.h),
// and each piece it completes is placed. The tests against the stream
// length and the room come between elements only.
uint32_t referenceDecode(ByteSpanSource &source, uint32_t length, uint8_t *out, uint32_t room) {
    raster::RunLengthWalk walk;
    raster::RunLengthPiece piece;
    uint64_t taken = 0;
    uint32_t placed = 0;
    while (walk.insideElement() || (taken < length && placed < room)) {
        const uint8_t byte = *source.next;
        const uint8_t *at = &byte;
        if (raster::nextRunLengthPiece(walk, at, at + 1, piece)) {
            const uint8_t value = piece.isRun() ? piece.value : byte;
            const auto copies =
                static_cast<uint32_t>(std::min<uint64_t>(piece.count, room - placed));
            std::memset(out + placed, value, copies);
            placed += copies;
        }
        ++taken;
        if (++source.next == source.end) source.refill(&source);
    }
    return placed;
}

// Inputs with the structures the paths treat differently: plain stretches,
// 0x80 alone, in pairs and in runs, runs of 2 and of every length up to
// several elements, count bytes of 0x7F (which read as 0x80 once encoded),
// and the ends of windows and buffers falling anywhere.
Bytes mixedInput(std::mt19937 &random, size_t size) {
    Bytes out;
    const uint8_t values[] = {0x80, 0x7F, 0x00, 0xFF, 0x81, 0x01};
    while (out.size() < size) {
        uint8_t value =
            random() % 3 ? static_cast<uint8_t>(random()) : values[random() % std::size(values)];
        size_t length;
        switch (random() % 6) {
        case 0: length = 1; break;
        case 1: length = 2; break;
        case 2: length = random() % 20 + 1; break;
        case 3: length = random() % 300 + 1; break;
        case 4: length = 128 + random() % 3; break;
        default: {
            // A plain stretch: bytes that differ from their neighbours.
            size_t stretch = random() % 100 + 1;
            for (size_t k = 0; k < stretch && out.size() < size; ++k) {
                uint8_t b = static_cast<uint8_t>(random());
                if (!out.empty() && b == out.back()) b = static_cast<uint8_t>(b + 1);
                out.push_back(b);
            }
            continue;
        }
        }
        out.insert(out.end(), std::min(length, size - out.size()), value);
    }
    return out;
}

std::vector<Bytes> inputs() {
    std::mt19937 random(2024);
    std::vector<Bytes> all;
    for (size_t size : {64u, 65u, 100u, 1000u, 4097u, 20000u, 100000u}) {
        for (int k = 0; k < 4; ++k) all.push_back(mixedInput(random, size));
    }
    Bytes alternating(50000);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0x01 : Escape;
    all.push_back(alternating);
    return all;
}

// The version under test; each test of the suite runs once per version.
const raster::RunLengthVersion *tested = nullptr;

class RunLengthPaths : public testing::TestWithParam<raster::RunLengthVersion> {
protected:
    void SetUp() override { tested = &GetParam(); }
    void TearDown() override { tested = nullptr; }
};
SUNRAS_FOR_EVERY_RUN_LENGTH_VERSION(RunLengthPaths);

TEST_P(RunLengthPaths, EncodingEqualsOneRunAtATime) {
    for (const Bytes &input : inputs()) {
        // Also every input cut at odd places, so that the input's end falls
        // anywhere in a window.
        for (size_t cut : {size_t{0}, size_t{1}, size_t{17}, size_t{63}}) {
            if (cut >= input.size()) continue;
            Bytes part(input.begin(), input.end() - static_cast<std::ptrdiff_t>(cut));
            Bytes out(2 * part.size());
            uint32_t written =
                GetParam().encode(part.data(), static_cast<uint32_t>(part.size()), out.data());
            out.resize(written);
            ASSERT_EQ(out, referenceEncode(part)) << "size " << part.size();
        }
    }
}

// Decodes stream with the version under test and with a reference decoder
// from blocks of blockSize into buffers of room bytes prefilled with a
// mark, and compares everything.
void expectSameDecoding(raster::RunLengthDecoder decoder, raster::RunLengthDecoder reference,
                        const Bytes &stream, uint32_t length, uint32_t room, size_t blockSize) {
    Blocks fastBlocks(stream, blockSize), plainBlocks(stream, blockSize);
    Bytes fast(room + 64, 0xEE), plain(room + 64, 0xEE);
    uint32_t fastPlaced = decoder(fastBlocks.source(), length, fast.data(), room);
    uint32_t plainPlaced = reference(plainBlocks.source(), length, plain.data(), room);
    ASSERT_EQ(fastPlaced, plainPlaced) << "stream " << stream.size() << ", block " << blockSize;
    ASSERT_EQ(fast, plain) << "bytes differ, or written past those placed";
    ASSERT_EQ(fastBlocks.taken(), plainBlocks.taken());
    ASSERT_EQ(fastBlocks.refills(), plainBlocks.refills());
}

void expectSameDecoding(const Bytes &stream, uint32_t length, uint32_t room, size_t blockSize) {
    expectSameDecoding(tested->decode, &referenceDecode, stream, length, room, blockSize);
}

TEST_P(RunLengthPaths, DecodingEqualsOneByteAtATime) {
    for (const Bytes &input : inputs()) {
        Bytes stream = referenceEncode(input);
        auto length = static_cast<uint32_t>(stream.size());
        auto size = static_cast<uint32_t>(input.size());
        for (size_t blockSize : {1u, 3u, 64u, 100u, 4096u, 65536u}) {
            // The whole picture; room for the picture and a row more.
            expectSameDecoding(stream, length, size, blockSize);
            expectSameDecoding(stream, length, size + 300, blockSize);
            // A stream cut short: fewer bytes than the buffer holds, the
            // rest of the buffer as it was.
            expectSameDecoding(stream, length - length / 3, size, blockSize);
            // A buffer smaller than the stream decodes to.
            expectSameDecoding(stream, length, size / 2 + 1, blockSize);
        }
    }
}

TEST_P(RunLengthPaths, AnyStreamDecodesAsOneByteAtATime) {
    // Streams no encoder writes: random bytes, thick with escapes.
    std::mt19937 random(77);
    for (size_t size : {200u, 5000u, 70000u}) {
        Bytes stream(size);
        for (auto &b : stream) b = random() % 4 ? static_cast<uint8_t>(random()) : Escape;
        auto length = static_cast<uint32_t>(size);
        for (size_t blockSize : {7u, 4096u})
            for (uint32_t room : {length, 100 * length})
                expectSameDecoding(stream, length, room, blockSize);
    }
}

// Inputs that put each structure at every offset of a vector and of a
// window: runs and plain stretches of lengths around 16, 32, 64, 128 and
// 256, lone escapes, runs of escapes, 80 01 alternations (the encoding's
// worst case) and 0x7F bytes (a run of 128 has the count byte 0x7F; one of
// 129 has 0x80).
Bytes acrossWidths(std::mt19937 &random, size_t size) {
    static const size_t lengths[] = {1,  2,  3,   4,   15,  16,  17,  31,  32,  33,  63, 64,
                                     65, 66, 127, 128, 129, 255, 256, 257, 258, 512, 513};
    static const uint8_t values[] = {0x80, 0x7F, 0x00, 0x01, 0xFF};
    Bytes out;
    while (out.size() < size) {
        size_t length = std::min(lengths[random() % std::size(lengths)], size - out.size());
        uint8_t value =
            random() % 2 ? values[random() % std::size(values)] : static_cast<uint8_t>(random());
        switch (random() % 5) {
        case 0: out.insert(out.end(), length, value); break;
        case 1:
            for (size_t k = 0; k < length; ++k) {
                uint8_t b = static_cast<uint8_t>(random());
                if (!out.empty() && b == out.back()) b = static_cast<uint8_t>(b ^ 0x40);
                out.push_back(b);
            }
            break;
        case 2:
            for (size_t k = 0; k < length; ++k) out.push_back(k % 2 ? value : Escape);
            break;
        case 3: out.push_back(Escape); break;
        default:
            for (size_t k = 0; k < length; ++k) out.push_back(k % 3 ? 0x7F : Escape);
            break;
        }
    }
    out.resize(size);
    return out;
}

TEST_P(RunLengthPaths, SameAsPlainVersionAcrossVectorWidths) {
    const raster::RunLengthVersion &plain = raster::runLengthVersions().front();
    std::mt19937 random(4242);
    for (size_t size : {200u, 4109u, 70001u, 1u << 20}) {
        Bytes input = acrossWidths(random, size);
        auto count = static_cast<uint32_t>(size);
        // Buffers of exactly the promised room: a sanitizer build sees any
        // store past it.
        Bytes encoded(2 * size), expected(2 * size);
        uint32_t written = tested->encode(input.data(), count, encoded.data());
        uint32_t plainWritten = plain.encode(input.data(), count, expected.data());
        ASSERT_EQ(written, plainWritten) << "size " << size;
        encoded.resize(written);
        expected.resize(plainWritten);
        ASSERT_EQ(encoded, expected) << "size " << size;
        for (size_t blockSize : {61u, 64u, 130u, 131u, 4096u, 65536u}) {
            expectSameDecoding(tested->decode, plain.decode, encoded, written, count, blockSize);
            expectSameDecoding(tested->decode, plain.decode, encoded, written, count / 3 + 7,
                               blockSize);
            expectSameDecoding(tested->decode, plain.decode, encoded, written - written / 5, count,
                               blockSize);
        }
    }
}

// Plain bytes with a lone 0x80 every spacing bytes from phase on: windows of
// the encoded stream then hold none, one, two or many lone escapes (80 00),
// at every place in the window, the last byte included, as photographs put
// them.
Bytes loneEscapes(size_t size, size_t spacing, size_t phase) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        auto b = static_cast<uint8_t>(i * 37 + 11);
        out[i] = b == Escape || (i != 0 && b == out[i - 1]) ? static_cast<uint8_t>(b ^ 0x41) : b;
        if (i % spacing == phase) out[i] = Escape;
    }
    return out;
}

TEST_P(RunLengthPaths, SameAsPlainVersionWithLoneEscapesAtEverySpacing) {
    const raster::RunLengthVersion &plain = raster::runLengthVersions().front();
    for (size_t spacing : {2u, 3u, 5u, 21u, 31u, 32u, 33u, 40u, 63u, 64u, 65u, 66u, 127u, 200u}) {
        for (size_t phase : {size_t{0}, size_t{1}, spacing / 2, spacing - 1}) {
            Bytes input = loneEscapes(9000, spacing, phase);
            auto count = static_cast<uint32_t>(input.size());
            Bytes encoded(2 * input.size()), expected(2 * input.size());
            uint32_t written = tested->encode(input.data(), count, encoded.data());
            uint32_t plainWritten = plain.encode(input.data(), count, expected.data());
            encoded.resize(written);
            expected.resize(plainWritten);
            ASSERT_EQ(encoded, expected) << "spacing " << spacing << ", phase " << phase;
            for (size_t blockSize : {64u, 131u, 65536u}) {
                expectSameDecoding(tested->decode, plain.decode, encoded, written, count,
                                   blockSize);
                expectSameDecoding(tested->decode, plain.decode, encoded, written - written / 7,
                                   count, blockSize);
            }
        }
    }
}

}  // namespace
