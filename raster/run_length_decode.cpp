// decodeRunLengthPlain: the stream of run-length elements (run_length.h)
// back into bytes, in portable C++. The reference for the vector versions.
//
// The test against the stream length comes after each whole element, so a
// last element cut short by the end of the stream is completed with
// whatever the source yields next. Elements may straddle spans; the
// source's refill is called as soon as a span is used up. Plain bytes are
// copied in bulk, each run is one memset.
#include <algorithm>
#include <cstring>

#include "raster/run_length_versions.h"

namespace raster {
namespace {

uint8_t takeByte(ByteSpanSource &source) {
    uint8_t byte = *source.next++;
    if (source.next == source.end) source.refill(&source);
    return byte;
}

}  // namespace

void decodeRunLengthStep(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                         uint32_t capacity, DecodeProgress &progress) {
    // Plain bytes: everything up to the next escape in this span, the first
    // few looked at one by one (plain stretches are often short), the rest
    // found with memchr.
    size_t available = static_cast<size_t>(source.end - source.next);
    // At most available, so it fits a size_t where that is 32 bits (WebAssembly).
    auto limit = static_cast<size_t>(
        std::min<uint64_t>({available, streamLength - progress.taken, capacity - progress.placed}));
    uint8_t *out = decoded + progress.placed;
    size_t plain = 0;
    for (; plain < limit && plain < 16 && source.next[plain] != RunLengthEscape; ++plain)
        out[plain] = source.next[plain];
    if (plain == 16) {
        const auto *escape = static_cast<const uint8_t *>(
            std::memchr(source.next + plain, RunLengthEscape, limit - plain));
        size_t end = escape ? static_cast<size_t>(escape - source.next) : limit;
        std::memcpy(out + plain, source.next + plain, end - plain);
        plain = end;
    }
    if (plain != 0) {
        progress.placed += static_cast<uint32_t>(plain);
        progress.taken += plain;
        source.next += plain;
        if (source.next == source.end) source.refill(&source);
        return;
    }

    takeByte(source);
    uint8_t count = takeByte(source);
    progress.taken += 2;
    if (count == 0) {
        decoded[progress.placed++] = RunLengthEscape;
        return;
    }
    uint8_t value = takeByte(source);
    progress.taken += 1;
    uint32_t copies = std::min<uint32_t>(uint32_t{count} + 1, capacity - progress.placed);
    std::memset(decoded + progress.placed, value, copies);
    progress.placed += copies;
}

uint32_t decodeRunLengthPlain(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                              uint32_t capacity) {
    DecodeProgress progress{0, 0};
    while (progress.taken < streamLength && progress.placed < capacity)
        decodeRunLengthStep(source, streamLength, decoded, capacity, progress);
    return progress.placed;
}

}  // namespace raster
