// encodeRunLength: the whole image as one stream of run-length elements.
//
// The input is cut into maximal runs of equal bytes, written in order by the
// first rule that fits:
//
//   r = 1                                   v, or 80 00 when v is 0x80
//   r = 2, v != 0x80, not the end of input  v v
//   r = 2..256                              80 (r - 1) v
//   r > 256                                 80 FF v for each full 256, then
//                                           the rest by the rules above
//                                           (80 (m - 1) v, or one byte for m = 1)
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/run_length.h"

namespace raster {
namespace {

[[gnu::always_inline]] inline uint8_t *putSingle(uint8_t *out, uint8_t value) {
    *out++ = value;
    if (value == RunLengthEscape) *out++ = 0x00;
    return out;
}

[[gnu::always_inline]] inline uint8_t *putRunElement(uint8_t *out, uint8_t value, uint32_t copies) {
    out[0] = RunLengthEscape;
    out[1] = static_cast<uint8_t>(copies - 1);
    out[2] = value;
    return out + 3;
}

[[gnu::always_inline]] inline uint8_t *putRun(uint8_t *out, uint8_t value, uint32_t copies, bool endsInput) {
    if (copies == 1) return putSingle(out, value);
    if (copies == 2 && value != RunLengthEscape && !endsInput) {
        out[0] = value;
        out[1] = value;
        return out + 2;
    }
    while (copies > 256) {
        out = putRunElement(out, value, 256);
        copies -= 256;
    }
    return copies == 1 ? putSingle(out, value) : putRunElement(out, value, copies);
}

// The length of the run of value that begins at image[start], which holds
// value, up to the end of the input at count.
[[gnu::always_inline]] inline size_t runEnd(const uint8_t *image, size_t start, size_t count, uint8_t value) {
    size_t end = start + 1;
#if defined(__SSE2__)
    const __m128i copies = _mm_set1_epi8(static_cast<char>(value));
    while (end + 16 <= count) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(image + end));
        unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, copies)));
        if (equal != 0xFFFF) return end + static_cast<unsigned>(__builtin_ctz(~equal));
        end += 16;
    }
#endif
    while (end < count && image[end] == value) ++end;
    return end;
}

#if defined(__SSE2__)

[[gnu::always_inline]] inline __m128i load16(const uint8_t *in) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
}

[[gnu::always_inline]] inline void store16(uint8_t *out, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
}

// Bit i of each mask for the 64 bytes at in (in[64] must be readable):
// equal, in[i] == in[i + 1]; escape, in[i] == 0x80.
[[gnu::always_inline]] inline void windowMasks(const uint8_t *in, uint64_t &equal,
                                               uint64_t &escape) {
    const __m128i escapeBytes = _mm_set1_epi8(static_cast<char>(RunLengthEscape));
    equal = 0;
    escape = 0;
    for (unsigned block = 0; block < 4; ++block) {
        __m128i here = load16(in + 16 * block);
        __m128i next = load16(in + 16 * block + 1);
        auto bits = [block](__m128i compared) {
            return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(compared))} << (16 * block);
        };
        equal |= bits(_mm_cmpeq_epi8(here, next));
        escape |= bits(_mm_cmpeq_epi8(here, escapeBytes));
    }
}

// Copies image bytes [from, to) of a window to out in 16-byte stores, the
// first of them made whatever the length.
[[gnu::always_inline]] inline uint8_t *copyPlain(const uint8_t *in, size_t from, size_t to,
                                                 uint8_t *out) {
    store16(out, load16(in + from));
    for (size_t copied = 16; from + copied < to; copied += 16)
        store16(out + copied, load16(in + from + copied));
    return out + (to - from);
}

// A window reads 80 bytes: its 64, the one behind them for the last
// comparison, and up to 15 more in the last 16-byte load of plain bytes.
constexpr size_t WindowReach = 80;

// Encodes from image[start], the first byte of a run, 64 bytes at a time
// while 80 or more are left, and returns where it stopped: again the first
// byte of a run. A run of one byte other than 0x80 is written as itself,
// so only the runs that begin with two equal bytes or with 0x80 need
// writing; the bytes between them are stored as they stand. All runs of a
// window are found from two masks at once. The stores may write up to 16
// bytes past the encoding; at most 1.5 * i + 1 bytes encode the first i, so
// they stay inside the encoded buffer's 2 * count.
size_t encodeInside(const uint8_t *image, size_t start, size_t count, uint8_t *&outRef) {
    uint8_t *out = outRef;
    size_t i = start;
    while (i + WindowReach <= count) {
        const uint8_t *in = image + i;
        uint64_t equal, escape;
        windowMasks(in, equal, escape);
        // Runs begin at 0 (the window begins with a run) and after every
        // byte that differs from the next; a run ends at a byte that differs
        // from the next.
        uint64_t ends = ~equal;
        uint64_t starts = (ends << 1) | 1;
        uint64_t written = starts & (equal | escape);
        size_t done = 0;  // bytes of the window encoded
        bool crossed = false;
        for (; written != 0; written &= written - 1) {
            unsigned at = static_cast<unsigned>(__builtin_ctzll(written));
            out = copyPlain(in, done, at, out);
            uint64_t endsFrom = ends >> at;
            size_t end;
            if (endsFrom != 0) {
                end = at + static_cast<unsigned>(__builtin_ctzll(endsFrom)) + 1;
            } else {
                // The run goes on past the window.
                end = runEnd(image, i + at, count, in[at]) - i;
                crossed = true;
            }
            out = putRun(out, in[at], static_cast<uint32_t>(end - at), i + end == count);
            done = end;
            if (crossed) break;
        }
        if (!crossed) {
            out = copyPlain(in, done, 64, out);
            done = 64;
        }
        i += done;
    }
    outRef = out;
    return i;
}

#endif

}  // namespace

uint32_t encodeRunLength(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    uint8_t *out = encoded;
    size_t i = 0;
#if defined(__SSE2__)
    i = encodeInside(image, 0, count, out);
#endif
    while (i < count) {
        uint8_t value = image[i];
        size_t end = runEnd(image, i, count, value);
        out = putRun(out, value, static_cast<uint32_t>(end - i), end == count);
        i = end;
    }
    return static_cast<uint32_t>(out - encoded);
}

}  // namespace raster
