// decodeRunLength: the stream of run-length elements back into bytes.
//
// Plain bytes are found by scanning the source's current span for the
// escape byte and copied in bulk; each run element is one fill. Elements
// may straddle spans. The test against the stream length comes after each
// whole element, so a last element cut short by the end of the stream is
// completed with whatever the source yields next.
#include <algorithm>
#include <cstring>

#include "raster/run_length.h"

namespace raster {
namespace {

uint8_t takeByte(ByteSpanSource &source) {
    uint8_t byte = *source.next++;
    if (source.next == source.end) source.refill(&source);
    return byte;
}

}  // namespace

uint32_t decodeRunLength(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                         uint32_t capacity) {
    uint64_t taken = 0;
    uint32_t placed = 0;
    while (taken < streamLength && placed < capacity) {
        // Plain bytes: everything up to the next escape in this span.
        size_t available = static_cast<size_t>(source.end - source.next);
        size_t limit = std::min<uint64_t>({available, streamLength - taken, capacity - placed});
        const void *escape = std::memchr(source.next, RunLengthEscape, limit);
        size_t plain = escape ? static_cast<size_t>(static_cast<const uint8_t *>(escape) -
                                                    source.next)
                              : limit;
        if (plain != 0) {
            std::memcpy(decoded + placed, source.next, plain);
            placed += static_cast<uint32_t>(plain);
            taken += plain;
            source.next += plain;
            if (source.next == source.end) source.refill(&source);
            continue;
        }

        takeByte(source);
        uint8_t count = takeByte(source);
        taken += 2;
        if (count == 0) {
            decoded[placed++] = RunLengthEscape;
            continue;
        }
        uint8_t value = takeByte(source);
        taken += 1;
        uint32_t copies = std::min<uint32_t>(uint32_t{count} + 1, capacity - placed);
        std::memset(decoded + placed, value, copies);
        placed += copies;
    }
    return placed;
}

}  // namespace raster
