// Every version of the run-length codec (plain, and the vector versions
// this processor runs) as tables of byte vectors, round trips, and decoding
// through sources of every block size; and encodeRunLength and
// decodeRunLength as the version chosen for this processor.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "raster/run_length_versions.h"
#include "run_length_versions_param.h"
#include "support/block_source.h"

namespace {

using Bytes = std::vector<uint8_t>;
using raster::ByteSpanSource;

// The parentheses matter: with braces the two arguments would be read as a list of two elements
// instead of a count and a value.
Bytes repeat(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The version under test; each test of the suites below runs once per
// version.
const raster::RunLengthVersion *version = nullptr;

// Encodes with the version under test and returns just the bytes written. The room is twice the
// input, because a lone 0x80 becomes two bytes, plus one byte, so that an empty input still gets a
// real output address.
Bytes encode(const Bytes &input) {
    Bytes out(2 * input.size() + 1, 0xEE);
    uint32_t written =
        version->encode(input.data(), static_cast<uint32_t>(input.size()), out.data());
    // A single 0x80 meets this bound exactly: one byte in, 80 00 out.
    EXPECT_LE(written, 2 * input.size());
    // Nothing is written past the count returned... within the promised room.
    out.resize(written);
    return out;
}

// The stream in exact-size heap blocks of blockSize bytes, zeros past its
// end (support/block_source.h).
using testbytes::BlockSource;

// Decodes the whole stream into room for capacity bytes and returns those placed. The 16 bytes of
// 0xEE behind that room are a guard: the decoder is told only capacity, so a changed guard byte
// means it stored too far.
Bytes decode(const Bytes &stream, size_t capacity, size_t blockSize = 4096) {
    BlockSource blocks(stream, blockSize);
    Bytes out(capacity + 16, 0xEE);
    uint32_t placed = version->decode(blocks.source(), static_cast<uint32_t>(stream.size()),
                                      out.data(), static_cast<uint32_t>(capacity));
    for (size_t i = capacity; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "wrote past the buffer";
    out.resize(placed);
    return out;
}

class VersionTest : public testing::TestWithParam<raster::RunLengthVersion> {
protected:
    // The helpers encode and decode are free functions that read this pointer, so it must be set
    // before a test body runs. They can't be called from a test outside these fixtures, where it
    // is null.
    void SetUp() override { version = &GetParam(); }
    void TearDown() override { version = nullptr; }
};
// The suites add nothing to the fixture; separate types give each group its own suite name and its
// own instantiation over the versions.
class EncodeRunLength : public VersionTest {};
class DecodeRunLength : public VersionTest {};
class RunLength : public VersionTest {};
SUNRAS_FOR_EVERY_RUN_LENGTH_VERSION(EncodeRunLength);
SUNRAS_FOR_EVERY_RUN_LENGTH_VERSION(DecodeRunLength);
SUNRAS_FOR_EVERY_RUN_LENGTH_VERSION(RunLength);

struct Case {
    const char *name;
    Bytes plain;
    Bytes encoded;
};

// Built once and read in both directions, by the encoding and the decoding table tests. A run is
// 0x80, the count less one, then the value, so one element holds at most 256 copies. 258 copies
// split into 256 and 2: 80 FF 05, then 80 01 05. A pair stays plain inside the input, but becomes
// a run at its end or when its value is 0x80.
const std::vector<Case> &encodeCases() {
    static const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"run then other", {0x05, 0x05, 0x05, 0x07}, {0x80, 0x02, 0x05, 0x07}},
        {"run then escape at end", {0x05, 0x05, 0x05, 0x80}, {0x80, 0x02, 0x05, 0x80, 0x00}},
        {"256 copies", repeat(0x05, 256), {0x80, 0xFF, 0x05}},
        {"257 copies", repeat(0x05, 257), {0x80, 0xFF, 0x05, 0x05}},
        {"258 copies", repeat(0x05, 258), {0x80, 0xFF, 0x05, 0x80, 0x01, 0x05}},
        {"512 copies", repeat(0x05, 512), {0x80, 0xFF, 0x05, 0x80, 0xFF, 0x05}},
        {"513 copies", repeat(0x03, 513), {0x80, 0xFF, 0x03, 0x80, 0xFF, 0x03, 0x03}},
        {"257 escapes", repeat(0x80, 257), {0x80, 0xFF, 0x80, 0x80, 0x00}},
        {"two singles", {0x01, 0x02}, {0x01, 0x02}},
        {"pair inside", {0x09, 0x09, 0x01, 0x02}, {0x09, 0x09, 0x01, 0x02}},
        {"pair at end", {0x09, 0x09}, {0x80, 0x01, 0x09}},
        {"single then run", {0x01, 0x02, 0x02, 0x02}, {0x01, 0x80, 0x02, 0x02}},
        {"escape last", {0x01, 0x80}, {0x01, 0x80, 0x00}},
        {"escape first", {0x80, 0x01}, {0x80, 0x00, 0x01}},
        {"escape pair", {0x80, 0x80}, {0x80, 0x01, 0x80}},
        {"escape pair inside", {0x80, 0x80, 0x01, 0x02}, {0x80, 0x01, 0x80, 0x01, 0x02}},
        {"run across rows",
         {0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x07, 0x07},
         {0x80, 0x05, 0x05, 0x80, 0x01, 0x07}},
        {"worst case", {0x80, 0x01, 0x80, 0x01}, {0x80, 0x00, 0x01, 0x80, 0x00, 0x01}},
        {"eight zeros", repeat(0x00, 8), {0x80, 0x07, 0x00}},
        {"single byte", {0x42}, {0x42}},
        {"single escape", {0x80}, {0x80, 0x00}},
    };
    return cases;
}

TEST_P(EncodeRunLength, Table) {
    for (const Case &c : encodeCases()) {
        EXPECT_EQ(encode(c.plain), c.encoded) << c.name;
    }
}

TEST_P(DecodeRunLength, TableOfEncodings) {
    for (const Case &c : encodeCases()) {
        // The empty case is for the encoder only; no decoding is started here on a stream of zero
        // bytes.
        if (c.encoded.empty()) continue;
        EXPECT_EQ(decode(c.encoded, c.plain.size()), c.plain) << c.name;
    }
}

TEST_P(DecodeRunLength, ElementsOtherEncodersWrite) {
    // The fields of Case swap roles in this table: plain holds the stream to decode and encoded
    // holds the bytes expected from it.
    const std::vector<Case> cases = {
        {"256 copies", {0x80, 0xFF, 0x05}, repeat(0x05, 256)},
        {"escaped escape", {0x80, 0x00}, {0x80}},
        {"two escapes", {0x80, 0x01, 0x80}, {0x80, 0x80}},
        {"pair of zeros", {0x80, 0x01, 0x00}, {0x00, 0x00}},
        {"mixed", {0x05, 0x80, 0x00, 0x07}, {0x05, 0x80, 0x07}},
        {"run of one", {0x80, 0x00, 0x80, 0x02, 0x11}, {0x80, 0x11, 0x11, 0x11}},
    };
    for (const Case &c : cases) {
        // Room for 1024 bytes is more than any row needs, so decoding ends at the stream's length
        // and not at the room.
        EXPECT_EQ(decode(c.plain, 1024), c.encoded) << c.name;
    }
}

TEST_P(DecodeRunLength, CutAtBufferEnd) {
    // 256 copies into room for 10: the first 10, and nothing beyond.
    EXPECT_EQ(decode({0x80, 0xFF, 0x05}, 10), repeat(0x05, 10));
    // Plain bytes past the room are dropped.
    EXPECT_EQ(decode({1, 2, 3, 4, 5, 6}, 4), (Bytes{1, 2, 3, 4}));
    // The first byte fills the room, so the escape after it leaves nothing in the output.
    EXPECT_EQ(decode({1, 0x80, 0x00, 3}, 1), (Bytes{1}));
    // With no room at all nothing is placed, and the guard bytes in decode start right at the
    // buffer's first byte.
    EXPECT_EQ(decode({1, 2, 3}, 0), Bytes{});
}

TEST_P(DecodeRunLength, ShortLastElementIsCompletedFromSource) {
    // The stream ends inside an element; the source yields zeros beyond it.
    // A last escape takes its count 00 from beyond: one 0x80.
    EXPECT_EQ(decode({0x07, 0x80}, 16), (Bytes{0x07, 0x80}));
    // 80 05 takes its value from beyond: six zeros.
    EXPECT_EQ(decode({0x07, 0x80, 0x05}, 16), join({{0x07}, repeat(0x00, 6)}));
}

TEST_P(DecodeRunLength, StopsAfterElementReachingLength) {
    // In blocks of 2 the run element is itself split: 80 03 fills the second block and its value
    // 09 opens the third.
    Bytes stream = {0x01, 0x02, 0x80, 0x03, 0x09, 0x04, 0x05};
    BlockSource blocks(stream, 2);
    Bytes out(64, 0);
    // Stream length 4 ends inside the run element: the element is finished,
    // then decoding stops although more bytes follow.
    uint32_t placed = version->decode(blocks.source(), 4, out.data(), 64);
    // Two plain bytes and four copies of 09 (count byte 03) make 6. Five bytes are taken, one more
    // than the length of 4, to finish the run.
    EXPECT_EQ(placed, 6u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x01, 0x02, 0x09, 0x09, 0x09, 0x09}));
    EXPECT_EQ(blocks.taken(), 5u);
}

// Pictures of the kinds that matter: photo-like, flat, short runs, escapes.
std::vector<Bytes> variedInputs() {
    std::vector<Bytes> inputs;
    // The fixed seed gives every version the same inputs on each run.
    std::mt19937 random(12345);
    for (size_t size : {1u, 2u, 3u, 7u, 255u, 256u, 257u, 1000u, 65536u}) {
        Bytes noise(size), runs, escapes(size);
        for (auto &b : noise) b = static_cast<uint8_t>(random());
        while (runs.size() < size) {
            uint8_t value = static_cast<uint8_t>(random() % 4 == 0 ? 0x80 : random());
            // Runs reach 600 copies, so some need splitting at 256; the last is cut so that the
            // input has exactly size bytes.
            runs.insert(runs.end(), std::min<size_t>(random() % 600 + 1, size - runs.size()),
                        value);
        }
        // Every odd place is 0x80 and the even ones are 7F, 80 or 81, so lone escapes mix with
        // short runs of them.
        for (size_t i = 0; i < size; ++i)
            escapes[i] = i % 2 ? 0x80 : static_cast<uint8_t>(random() % 3 + 0x7F);
        inputs.push_back(noise);
        inputs.push_back(runs);
        inputs.push_back(escapes);
        inputs.push_back(repeat(0x80, size));
        inputs.push_back(repeat(0x00, size));
    }
    return inputs;
}

TEST_P(RunLength, RoundTripTakesWholeStream) {
    for (const Bytes &input : variedInputs()) {
        Bytes encoded = encode(input);
        // The worst even input is 80 01 repeated, three bytes for every two. An odd size can
        // exceed this: a single 0x80 takes 2 bytes, while 1 * 3 / 2 is 1.
        if (input.size() % 2 == 0) {
            EXPECT_LE(encoded.size(), input.size() * 3 / 2);
        }
        BlockSource blocks(encoded, 4096);
        Bytes out(input.size(), 0xEE);
        uint32_t placed = version->decode(blocks.source(), static_cast<uint32_t>(encoded.size()),
                                          out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_EQ(placed, input.size());
        EXPECT_EQ(out, input);
        // The room is exactly the input's size, so the stream and the room run out together, and
        // the decoder must not take a byte beyond the stream.
        EXPECT_EQ(blocks.taken(), encoded.size()) << "t ends equal to S";
    }
}

TEST_P(DecodeRunLength, SameBytesWhateverTheBlockSize) {
    for (const Bytes &input : variedInputs()) {
        Bytes encoded = encode(input);
        // The largest input is 65536 bytes and encodes to at most twice that, so a block of 1 <<
        // 20 holds the whole stream. Blocks of 1 then force a refill after every byte.
        Bytes reference = decode(encoded, input.size(), 1 << 20);
        for (size_t blockSize : {1u, 2u, 3u, 5u, 64u, 32768u}) {
            EXPECT_EQ(decode(encoded, input.size(), blockSize), reference)
                << "block size " << blockSize << ", input size " << input.size();
        }
    }
}

TEST_P(DecodeRunLength, BlockReadsFollowTheStream) {
    // A stream of 6 bytes in blocks of 2: three blocks, and the fourth read
    // at once when the third is used up.
    Bytes stream = {1, 2, 3, 4, 5, 6};
    BlockSource blocks(stream, 2);
    Bytes out(6);
    version->decode(blocks.source(), 6, out.data(), 6);
    // The added 1 is the first block, there before any refill; the refills come after bytes 2, 4
    // and 6.
    EXPECT_EQ(blocks.refills() + 1, 4);
}

TEST(RunLengthChoice, PublicFunctionsAreTheChosenVersion) {
    const raster::RunLengthVersion &chosen = raster::chosenRunLengthVersion();
    auto versions = raster::runLengthVersions();
    ASSERT_FALSE(versions.empty());
    EXPECT_STREQ(versions.front().name, "plain");
    // This compares addresses, so both functions must hand out the same stored entries; an equal
    // copy would fail. It also fixes the order of the list: plain first, the chosen version last.
    EXPECT_EQ(&chosen, &versions.back());
    // The 300 escapes need two runs, of 256 and 44. The encoding is 12 bytes, so blocks of 7 below
    // split it between the plain bytes 1 and 2.
    Bytes input = join({repeat(0x80, 300), {1, 2, 3}, repeat(0x07, 70)});
    Bytes viaPublic(2 * input.size()), viaChosen(2 * input.size());
    uint32_t a = raster::encodeRunLength(input.data(), static_cast<uint32_t>(input.size()),
                                         viaPublic.data());
    uint32_t b = chosen.encode(input.data(), static_cast<uint32_t>(input.size()), viaChosen.data());
    ASSERT_EQ(a, b);
    viaPublic.resize(a);
    viaChosen.resize(b);
    EXPECT_EQ(viaPublic, viaChosen);
    BlockSource blocks(viaPublic, 7);
    Bytes out(input.size());
    EXPECT_EQ(
        raster::decodeRunLength(blocks.source(), a, out.data(), static_cast<uint32_t>(out.size())),
        input.size());
    EXPECT_EQ(out, input);
}

}  // namespace
