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
#include "raster/run_length.h"
#include "support/block_source.h"

namespace fuzzing {

using testbytes::BlockSource;

// The stream decoded one element at a time as the format defines it, with
// no bound on the output: element after element until the bytes taken reach
// or pass streamLength. Bytes past the end of the stream read as zero, as
// the block source yields them.
struct ReferenceDecoding {
    std::vector<uint8_t> bytes;
    uint64_t taken = 0;
};

FUZZ_HARNESS inline ReferenceDecoding referenceDecode(const std::vector<uint8_t> &stream,
                                                      uint64_t streamLength) {
    ReferenceDecoding out;
    auto take = [&]() -> uint8_t {
        uint64_t at = out.taken++;
        return at < stream.size() ? stream[at] : 0;
    };
    do {
        uint8_t byte = take();
        if (byte != raster::RunLengthEscape) {
            out.bytes.push_back(byte);
            continue;
        }
        uint8_t count = take();
        if (count == 0) {
            out.bytes.push_back(raster::RunLengthEscape);
            continue;
        }
        uint8_t value = take();
        out.bytes.insert(out.bytes.end(), size_t{count} + 1, value);
    } while (out.taken < streamLength);
    return out;
}

}  // namespace fuzzing

#endif
