// The decoding targets' byte source, the tests' exact-size block source
// (support/block_source.h), and the reference decoding they compare with.
#ifndef SUNRAS_FUZZ_BLOCK_SOURCE_H
#define SUNRAS_FUZZ_BLOCK_SOURCE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "raster/run_length_walk.h"
#include "support/block_source.h"

namespace fuzzing {

using testbytes::BlockSource;

// The stream decoded one element at a time as the format defines it (the
// grammar's walker, raster/run_length_walk.h, fed a byte at a time), with
// no bound on the output: element after element until the bytes taken
// reach or pass streamLength. Bytes past the end of the stream read as
// zero, as the block source yields them.
struct ReferenceDecoding {
    std::vector<uint8_t> bytes;
    uint64_t taken = 0;
};

FUZZ_HARNESS inline ReferenceDecoding referenceDecode(const std::vector<uint8_t> &stream,
                                                      uint64_t streamLength) {
    ReferenceDecoding out;
    raster::RunLengthWalk walk;
    raster::RunLengthPiece piece;
    do {
        const uint8_t byte = out.taken < stream.size() ? stream[out.taken] : 0;
        const uint8_t *at = &byte;
        ++out.taken;
        if (raster::nextRunLengthPiece(walk, at, at + 1, piece))
            out.bytes.insert(out.bytes.end(), piece.count, piece.isRun() ? piece.value : byte);
    } while (out.taken < streamLength || walk.insideElement());
    return out;
}

}  // namespace fuzzing

#endif
