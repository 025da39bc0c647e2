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
    const uint8_t *plain = nullptr;  // plain: the bytes, each decoding to itself; null: a run
    uint64_t count = 0;              // bytes placed: the plain bytes (at least 1), or the copies
                                     // of a run (1 to 256)
    uint8_t value = 0;               // run: the value placed

    bool isRun() const { return plain == nullptr; }
};

// The next piece of the span [at, end), moving at past it. False when the
// span ends first (at == end), the walk then holding any element the span
// cut. A caller that takes only part of a plain stretch may set at back to
// just after the bytes it took.
[[gnu::always_inline]] inline bool nextRunLengthPiece(RunLengthWalk &walk, const uint8_t *&at,
                                                      const uint8_t *end, RunLengthPiece &piece) {
    using Pending = RunLengthWalk::Pending;
    if (walk.pending == Pending::None && at < end) {
        const auto left = static_cast<size_t>(end - at);
        if (*at != RunLengthEscape) {
            // Plain bytes up to the next escape.
            const void *escape = std::memchr(at + 1, RunLengthEscape, left - 1);
            const size_t count =
                escape ? static_cast<size_t>(static_cast<const uint8_t *>(escape) - at) : left;
            piece = RunLengthPiece{at, count, 0};
            at += count;
            return true;
        }
        // A whole element in the span, taken at once.
        if (left >= 2 && at[1] == 0) {
            piece = RunLengthPiece{nullptr, 1, RunLengthEscape};
            at += 2;
            return true;
        }
        if (left >= 3) {
            piece = RunLengthPiece{nullptr, uint64_t{at[1]} + 1, at[2]};
            at += 3;
            return true;
        }
    }
    // An element the span cuts, a byte at a time.
    while (at < end) {
        const uint8_t byte = *at++;
        switch (walk.pending) {
        case Pending::None:
            if (byte != RunLengthEscape) {
                piece = RunLengthPiece{at - 1, 1, 0};
                return true;
            }
            walk.pending = Pending::Count;
            break;
        case Pending::Count:
            if (byte == 0) {
                walk.pending = Pending::None;
                piece = RunLengthPiece{nullptr, 1, RunLengthEscape};
                return true;
            }
            walk.pending = Pending::Value;
            walk.count = byte;
            break;
        case Pending::Value:
            walk.pending = Pending::None;
            piece = RunLengthPiece{nullptr, uint64_t{walk.count} + 1, byte};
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
    piece = walk.pending == Pending::Count ? RunLengthPiece{nullptr, 1, RunLengthEscape}
                                           : RunLengthPiece{nullptr, uint64_t{walk.count} + 1, 0};
    walk.pending = Pending::None;
    return true;
}

}  // namespace raster

#endif
