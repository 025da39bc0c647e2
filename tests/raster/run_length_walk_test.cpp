// The walker of the run-length element grammar: the pieces it finds in a
// table of streams, the same pieces whatever spans the stream comes in, a
// caller taking part of a plain stretch, the element the end of a stream
// cuts short, and the bytes it says a stream places against what the
// codec's chosen version decodes from the same stream.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/run_length.h"
#include "raster/run_length_walk.h"
#include "support/block_source.h"

namespace {

using Bytes = std::vector<uint8_t>;
using raster::RunLengthPiece;
using raster::RunLengthWalk;

// A piece in words: "plain 01 02" or "run 05 x256".
std::string describe(const RunLengthPiece &piece) {
    char text[32];
    if (piece.isRun()) {
        std::snprintf(text, sizeof text, "run %02X x%llu", piece.value,
                      static_cast<unsigned long long>(piece.count));
        return text;
    }
    std::string out = "plain";
    for (size_t i = 0; i < piece.count; ++i) {
        std::snprintf(text, sizeof text, " %02X", piece.plain[i]);
        out += text;
    }
    return out;
}

// What the walk finds in stream, handed over in spans of spanSize bytes,
// and the piece that finishing it gives ("end" when none): the pieces in
// words, and the bytes they place.
struct Walked {
    std::vector<std::string> pieces;
    std::string finish = "end";
    Bytes placed;
    std::vector<std::string> runs;  // the run pieces alone
};

void place(const RunLengthPiece &piece, Walked &walked) {
    if (piece.isRun()) {
        walked.placed.insert(walked.placed.end(), static_cast<size_t>(piece.count), piece.value);
        walked.runs.push_back(describe(piece));
    } else {
        walked.placed.insert(walked.placed.end(), piece.plain, piece.plain + piece.count);
    }
}

Walked walk(const Bytes &stream, size_t spanSize) {
    Walked walked;
    RunLengthWalk state;
    RunLengthPiece piece;
    for (size_t from = 0; from < stream.size(); from += spanSize) {
        const uint8_t *at = stream.data() + from;
        const uint8_t *end = stream.data() + std::min(stream.size(), from + spanSize);
        while (raster::nextRunLengthPiece(state, at, end, piece)) {
            walked.pieces.push_back(describe(piece));
            place(piece, walked);
        }
        EXPECT_EQ(at, end) << "a false result leaves the span used up";
    }
    if (raster::finishRunLength(state, piece)) {
        walked.finish = describe(piece);
        place(piece, walked);
    }
    EXPECT_FALSE(state.insideElement()) << "finishing leaves the walk between elements";
    return walked;
}

struct WalkCase {
    const char *name;
    Bytes stream;
    std::vector<std::string> pieces;
    std::string finish;
};

TEST(RunLengthWalk, FindsThePiecesOfEachElement) {
    const WalkCase cases[] = {
        {"empty", {}, {}, "end"},
        {"plain bytes", {0x01, 0x02, 0x7F, 0x81}, {"plain 01 02 7F 81"}, "end"},
        {"escaped escape", {0x80, 0x00}, {"run 80 x1"}, "end"},
        {"the longest run", {0x80, 0xFF, 0x05}, {"run 05 x256"}, "end"},
        {"the shortest run", {0x80, 0x01, 0x00}, {"run 00 x2"}, "end"},
        {"a run of escapes", {0x80, 0x01, 0x80}, {"run 80 x2"}, "end"},
        {"plain, run, plain",
         {0x05, 0x80, 0x00, 0x07, 0x80, 0x02, 0x11, 0x09, 0x0A},
         {"plain 05", "run 80 x1", "plain 07", "run 11 x3", "plain 09 0A"},
         "end"},
        {"a run whose value is 80 00 spelled out",
         {0x80, 0x03, 0x80, 0x00},
         {"run 80 x4", "plain 00"},
         "end"},
        {"a lone escape at the end", {0x07, 0x80}, {"plain 07"}, "run 80 x1"},
        {"an escape and count at the end", {0x07, 0x80, 0x05}, {"plain 07"}, "run 00 x6"},
        {"a lone escape behind an escaped one", {0x80, 0x00, 0x80}, {"run 80 x1"}, "run 80 x1"},
    };
    for (const WalkCase &c : cases) {
        Walked walked = walk(c.stream, c.stream.size() + 1);
        EXPECT_EQ(walked.pieces, c.pieces) << c.name;
        EXPECT_EQ(walked.finish, c.finish) << c.name;
    }
}

// Streams with escapes, counts and values falling on every span boundary.
std::vector<Bytes> variedStreams() {
    std::mt19937 random(77);
    std::vector<Bytes> streams = {{0x80}, {0x80, 0x00}, {0x80, 0x04}, {0x80, 0x04, 0x09}};
    for (size_t size : {1u, 2u, 3u, 10u, 100u, 1000u}) {
        for (int k = 0; k < 6; ++k) {
            Bytes stream(size);
            for (uint8_t &b : stream) {
                uint32_t pick = random() % 4;
                b = pick == 0   ? raster::RunLengthEscape
                    : pick == 1 ? static_cast<uint8_t>(random() % 3)
                                : static_cast<uint8_t>(random());
            }
            streams.push_back(stream);
        }
    }
    return streams;
}

TEST(RunLengthWalk, SameElementsWhateverTheSpans) {
    for (const Bytes &stream : variedStreams()) {
        const Walked whole = walk(stream, stream.size() + 1);
        for (size_t spanSize : {1u, 2u, 3u, 7u, 64u}) {
            const Walked spans = walk(stream, spanSize);
            EXPECT_EQ(spans.placed, whole.placed) << "spans of " << spanSize;
            EXPECT_EQ(spans.runs, whole.runs) << "spans of " << spanSize;
            EXPECT_EQ(spans.finish, whole.finish) << "spans of " << spanSize;
        }
    }
}

TEST(RunLengthWalk, ACallerMayTakePartOfAPlainStretch) {
    const Bytes stream = {0x01, 0x02, 0x03, 0x04, 0x80, 0x00};
    RunLengthWalk state;
    RunLengthPiece piece;
    const uint8_t *at = stream.data();
    const uint8_t *end = stream.data() + stream.size();
    ASSERT_TRUE(raster::nextRunLengthPiece(state, at, end, piece));
    EXPECT_EQ(describe(piece), "plain 01 02 03 04");
    at = piece.plain + 1;  // took 01 only
    ASSERT_TRUE(raster::nextRunLengthPiece(state, at, end, piece));
    EXPECT_EQ(describe(piece), "plain 02 03 04");
    ASSERT_TRUE(raster::nextRunLengthPiece(state, at, end, piece));
    EXPECT_EQ(describe(piece), "run 80 x1");
    EXPECT_EQ(at, end);
    EXPECT_FALSE(raster::nextRunLengthPiece(state, at, end, piece));
}

// The codec's chosen version over a stream of its own length, with zeros
// past its end as the loader's read buffer yields them, places what the
// walk and its finish say.
TEST(RunLengthWalk, PlacesWhatTheDecoderPlaces) {
    for (const Bytes &stream : variedStreams()) {
        const Walked walked = walk(stream, 4096);
        testbytes::BlockSource blocks(stream, 5);
        Bytes decoded(walked.placed.size() + 300, 0xEE);
        const uint32_t placed =
            raster::decodeRunLength(blocks.source(), static_cast<uint32_t>(stream.size()),
                                    decoded.data(), static_cast<uint32_t>(decoded.size()));
        decoded.resize(placed);
        EXPECT_EQ(decoded, walked.placed) << "stream of " << stream.size();
    }
}

}  // namespace
