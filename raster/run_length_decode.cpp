// decodeRunLength: the stream of run-length elements back into bytes.
//
//   v            (v != 0x80)  the byte v, once
//   80 00                     the byte 0x80, once
//   80 n v       (n >= 1)     n + 1 copies of v
//
// The test against the stream length comes after each whole element, so a
// last element cut short by the end of the stream is completed with
// whatever the source yields next. Elements may straddle spans.
//
// Two paths share the work. Where the span, the stream and the buffer all
// have room to spare, whole elements are decoded 64 stream bytes at a time:
// the escapes of a window are found at once, the plain bytes between them
// stored in blocks and each run filled in 16-byte stores. Those stores may run past the element they
// place, but only into bytes that later elements are sure to overwrite: the
// fast path stops while enough of the stream is left to place more bytes
// than any store reaches ahead. Everywhere else (near the end of a span,
// of the stream or of the buffer) one element is taken at a time, plain
// bytes found with memchr and copied in bulk, each run one memset; that
// path also calls the source's refill as soon as a span is used up.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/run_length.h"

namespace raster {
namespace {

uint8_t takeByte(ByteSpanSource &source) {
    uint8_t byte = *source.next++;
    if (source.next == source.end) source.refill(&source);
    return byte;
}

#if defined(__SSE2__)

// One pass of the fast path takes a 64-byte window of the stream and every
// element that begins in it: it reads at most 79 bytes ahead, takes at most
// 66, places at most 22 runs and 64 plain bytes, and its stores reach at
// most 32 bytes past what it has placed.
constexpr size_t Window = 64;
constexpr size_t FastSpanReserve = 96;             // a pass never ends the span
constexpr size_t FastStreamReserve = 66 + 3 * 32;  // 32 more elements follow it
constexpr size_t FastBufferReserve = 22 * 256 + 64 + 64;

// The helpers of the fast path are small and must be inlined into its loop.
#define SUNRAS_INLINE [[gnu::always_inline]] inline

SUNRAS_INLINE void store16(uint8_t *out, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
}

SUNRAS_INLINE __m128i load16(const uint8_t *in) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
}

// Bit i set: in[i] is the escape byte, for i below 64.
SUNRAS_INLINE uint64_t escapeMask(const uint8_t *in) {
    const __m128i escape = _mm_set1_epi8(static_cast<char>(RunLengthEscape));
    auto bits = [&](unsigned block) {
        __m128i equal = _mm_cmpeq_epi8(load16(in + 16 * block), escape);
        return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(equal))} << (16 * block);
    };
    return bits(0) | bits(1) | bits(2) | bits(3);
}

// Copies the plain bytes [from, to) of the window in 16-byte blocks.
SUNRAS_INLINE uint8_t *copyPlain(const uint8_t *in, unsigned from, unsigned to, uint8_t *out) {
    store16(out, load16(in + from));
    for (unsigned copied = 16; from + copied < to; copied += 16)
        store16(out + copied, load16(in + from + copied));
    return out + (to - from);
}

// Places the plain bytes [taken, at) of the window and the element that
// begins at the escape in[at]; returns where the element ends.
SUNRAS_INLINE unsigned placeElement(const uint8_t *in, unsigned taken, unsigned at, uint8_t *&out) {
    if (at != taken) out = copyPlain(in, taken, at, out);
    uint8_t count = in[at + 1];
    if (count == 0) {
        *out++ = RunLengthEscape;
        return at + 2;
    }
    __m128i value = _mm_set1_epi8(static_cast<char>(in[at + 2]));
    unsigned copies = unsigned{count} + 1;
    store16(out, value);
    store16(out + 16, value);
    for (unsigned filled = 32; filled < copies; filled += 16) store16(out + filled, value);
    out += copies;
    return at + 3;
}

// Decodes whole elements from [in, inLimit) while out stays below outLimit.
// Returns how far the stream was taken; out is advanced to what was placed.
const uint8_t *decodeInside(const uint8_t *in, const uint8_t *inLimit, uint8_t *&outRef,
                            const uint8_t *outLimit) {
    uint8_t *out = outRef;
    while (in < inLimit && out < outLimit) {
        // A window begins at an element. Its first escape begins an element;
        // so does every later one that lies 3 bytes or more past the one
        // before. When no two escapes are closer than that, all of them
        // begin elements. Otherwise a count or value byte may be 0x80, and
        // the bits of each element's bytes are cleared as it is taken.
        uint64_t mask = escapeMask(in);
        unsigned taken = 0;
        if ((mask & ((mask << 1) | (mask << 2))) == 0) {
            for (; mask != 0; mask &= mask - 1)
                taken = placeElement(in, taken, static_cast<unsigned>(__builtin_ctzll(mask)), out);
        } else {
            while (mask != 0) {
                unsigned at = static_cast<unsigned>(__builtin_ctzll(mask));
                taken = placeElement(in, taken, at, out);
                mask = taken < Window ? mask & (~uint64_t{0} << taken) : 0;
            }
        }
        if (taken < Window) {
            out = copyPlain(in, taken, Window, out);
            taken = Window;
        }
        in += taken;
    }
    outRef = out;
    return in;
}

#endif

}  // namespace

uint32_t decodeRunLength(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                         uint32_t capacity) {
    uint64_t taken = 0;
    uint32_t placed = 0;
    while (taken < streamLength && placed < capacity) {
        size_t available = static_cast<size_t>(source.end - source.next);
#if defined(__SSE2__)
        uint64_t streamLeft = streamLength - taken;
        if (available > FastSpanReserve && streamLeft > FastStreamReserve &&
            capacity - placed > FastBufferReserve) {
            size_t reach = std::min<uint64_t>(available - FastSpanReserve,
                                              streamLeft - FastStreamReserve);
            uint8_t *out = decoded + placed;
            const uint8_t *in = decodeInside(source.next, source.next + reach, out,
                                             decoded + (capacity - FastBufferReserve));
            taken += static_cast<uint64_t>(in - source.next);
            placed = static_cast<uint32_t>(out - decoded);
            source.next = in;
            continue;
        }
#endif
        // Plain bytes: everything up to the next escape in this span.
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
