// Walking a run-length stream (run_length.h) element by element without
// decoding it: for code that wants to know what the stream places, not the
// bytes themselves (how long it decodes, which values it places where).
//
//   v            (v != 0x80)  plain: the byte v, once
//   80 00                     a run of one 0x80
//   80 n v       (n >= 1)     a run of n + 1 copies of v
//
// The stream may come in spans of any size: an element cut by the end of a
// span is kept in the walk and finished by the next span. Plain bytes come
// as stretches, everything up to the next escape in the span, so that a
// caller can take them in bulk.
//
// decodeRunLength stays the codec (its versions are tuned); this is the
// plain statement of the same grammar, for the hosts and the tests.
#ifndef SUNRAS_RASTER_RUN_LENGTH_WALK_H
#define SUNRAS_RASTER_RUN_LENGTH_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "raster/run_length.h"

namespace raster {

// How far into an element the walk stands between spans.
struct RunLengthWalk {
    enum class Pending : uint8_t { None, Count, Value } pending = Pending::None;
    uint8_t count = 0;  // the count byte, while its value byte is awaited

    // Whether the last span ended inside an element.
    bool insideElement() const { return pending != Pending::None; }
};

// One piece of the stream: a stretch of plain bytes, or one run element.
struct RunLengthPiece {
    const uint8_t *plain = nullptr;  // plain: the bytes, each decoding to itself
    size_t plainCount = 0;           // plain: how many (at least 1)
    uint8_t value = 0;               // run: the value placed
    uint32_t copies = 0;             // run: how many times (1 to 256); 0 for plain

    bool isRun() const { return copies != 0; }
    // Bytes the piece places.
    uint64_t placed() const { return isRun() ? copies : plainCount; }
};

// The next piece of the span [at, end), moving at past it. False when the
// span ends first (at == end), the walk then holding any element the span
// cut. A caller that takes only part of a plain stretch may set at back to
// just after the bytes it took.
inline bool nextRunLengthPiece(RunLengthWalk &walk, const uint8_t *&at, const uint8_t *end,
                               RunLengthPiece &piece) {
    using Pending = RunLengthWalk::Pending;
    while (at < end) {
        const uint8_t byte = *at++;
        switch (walk.pending) {
        case Pending::None:
            if (byte == RunLengthEscape) {
                walk.pending = Pending::Count;
                break;
            }
            {
                const void *escape =
                    std::memchr(at, RunLengthEscape, static_cast<size_t>(end - at));
                const uint8_t *stretchEnd = escape ? static_cast<const uint8_t *>(escape) : end;
                piece = RunLengthPiece{at - 1, static_cast<size_t>(stretchEnd - at) + 1, 0, 0};
                at = stretchEnd;
            }
            return true;
        case Pending::Count:
            if (byte == 0) {
                walk.pending = Pending::None;
                piece = RunLengthPiece{nullptr, 0, RunLengthEscape, 1};
                return true;
            }
            walk.pending = Pending::Value;
            walk.count = byte;
            break;
        case Pending::Value:
            walk.pending = Pending::None;
            piece = RunLengthPiece{nullptr, 0, byte, uint32_t{walk.count} + 1};
            return true;
        }
    }
    return false;
}

// The element that the end of the stream cut short, finished as the loader
// finishes it: its read buffer holds zeros past the end of the file, so a
// lone escape reads count 0 (one 0x80) and an escape with count n places
// n + 1 zeros. False when the stream ended between elements.
inline bool finishRunLength(RunLengthWalk &walk, RunLengthPiece &piece) {
    using Pending = RunLengthWalk::Pending;
    if (walk.pending == Pending::None) return false;
    piece = walk.pending == Pending::Count
                ? RunLengthPiece{nullptr, 0, RunLengthEscape, 1}
                : RunLengthPiece{nullptr, 0, 0, uint32_t{walk.count} + 1};
    walk.pending = Pending::None;
    return true;
}

}  // namespace raster

#endif
