// The vector versions of the run-length codec, written once over a set of
// lanes: raster/run_length_sse2.cpp and raster/run_length_avx2.cpp each
// supply a Lanes type and instantiate these templates with it.
//
// A Lanes type gives:
//   Vector                      a register of Width bytes
//   load(p), store(p, v)        unaligned loads and stores of Width bytes
//   splat(b)                    Width copies of b
//   equalBits(a, b)             bit i set where byte i of a equals byte i of b
//   HasShuffle                  whether the one below exists (SSSE3's pshufb)
//   shuffle16(out, in, order)   out[k] = in[order[k]], or 0 where order[k]
//                               has its top bit set, for k below 16
//
// Both operations take the data 64 bytes at a time (a window) while enough
// is left before the ends of the input, the stream and the buffers, and
// hand the rest to the plain version's pieces. Each window is first copied
// out whole, as if all its bytes stood for themselves (plain bytes), and
// its masks say what else it holds:
//   no element            the copy is the result;
//   one lone 0x80 (80 00) a second copy, shifted by the byte that the
//                         element adds or removes;
//   many such elements    the window expanded or compacted in one pass
//                         (byte shuffles where the Lanes have them);
//   anything else         the elements one by one, each followed by a copy
//                         of the plain bytes up to the next.
// Copies and run fills store whole vectors, so they may reach up to 64
// bytes past what has been placed; the reserves below keep those stores
// inside bytes that later elements are sure to overwrite (decoding) or
// inside the buffer's promised room (encoding).
//
// Everything here is in an unnamed namespace, as the Lanes types are: each
// vector file compiles its own copy with its own instruction set, and no
// copy may stand in for another at link time.
#ifndef SUNRAS_RASTER_RUN_LENGTH_VECTOR_H
#define SUNRAS_RASTER_RUN_LENGTH_VECTOR_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "raster/run_length_elements.h"
#include "raster/run_length_versions.h"

namespace raster::vector {
namespace {

#define SUNRAS_VECTOR_INLINE [[gnu::always_inline]] inline

constexpr size_t Window = 64;

// The 64 bytes at in, loaded, for masks of their bytes and a copy of them.
template <class Lanes>
struct LoadedWindow {
    typename Lanes::Vector parts[Window / Lanes::Width];

    SUNRAS_VECTOR_INLINE explicit LoadedWindow(const uint8_t *in) {
        for (size_t part = 0; part < Window / Lanes::Width; ++part)
            parts[part] = Lanes::load(in + part * Lanes::Width);
    }
    // Bit i set where byte i equals value.
    SUNRAS_VECTOR_INLINE uint64_t equal(uint8_t value) const {
        const typename Lanes::Vector copies = Lanes::splat(value);
        uint64_t mask = 0;
        for (size_t part = 0; part < Window / Lanes::Width; ++part)
            mask |= uint64_t{Lanes::equalBits(parts[part], copies)} << (part * Lanes::Width);
        return mask;
    }
    SUNRAS_VECTOR_INLINE void store(uint8_t *out) const {
        for (size_t part = 0; part < Window / Lanes::Width; ++part)
            Lanes::store(out + part * Lanes::Width, parts[part]);
    }
};

// Bit i set where in[i] equals value, for i below 64.
template <class Lanes>
SUNRAS_VECTOR_INLINE uint64_t bytesEqual(const uint8_t *in, uint8_t value) {
    return LoadedWindow<Lanes>(in).equal(value);
}

// Bit i set where in[i] equals in[i + 1], for i below 64 (reads in[64]).
template <class Lanes>
SUNRAS_VECTOR_INLINE uint64_t equalsNext(const uint8_t *in) {
    uint64_t mask = 0;
    for (size_t at = 0; at < Window; at += Lanes::Width)
        mask |= uint64_t{Lanes::equalBits(Lanes::load(in + at), Lanes::load(in + at + 1))} << at;
    return mask;
}

// The 64 bytes at in, to out.
template <class Lanes>
SUNRAS_VECTOR_INLINE void copyWindow(uint8_t *out, const uint8_t *in) {
    for (size_t at = 0; at < Window; at += Lanes::Width)
        Lanes::store(out + at, Lanes::load(in + at));
}

// The 64 bytes at in, to out; returns the mask of the escapes among them. A
// window in two registers (AVX2) is loaded once for both, which measures
// faster; one in four (SSE2) measures faster loaded twice.
template <class Lanes>
SUNRAS_VECTOR_INLINE uint64_t copyWindowFindingEscapes(uint8_t *out, const uint8_t *in) {
    if constexpr (Window / Lanes::Width <= 2) {
        const LoadedWindow<Lanes> window(in);
        uint64_t escapes = window.equal(RunLengthEscape);
        window.store(out);
        return escapes;
    } else {
        uint64_t escapes = bytesEqual<Lanes>(in, RunLengthEscape);
        copyWindow<Lanes>(out, in);
        return escapes;
    }
}

// copies bytes of value at out, in whole vectors: two whatever the length
// (most runs are short, and a loop's exit is then never mispredicted), more
// two at a time as needed (a loop of half as many turns, whose exit is
// mispredicted less often). Stores reach up to 2 * Width - 1 bytes past the
// run.
template <class Lanes>
SUNRAS_VECTOR_INLINE void fillRun(uint8_t *out, uint8_t value, size_t copies) {
    const typename Lanes::Vector bytes = Lanes::splat(value);
    Lanes::store(out, bytes);
    Lanes::store(out + Lanes::Width, bytes);
    for (size_t filled = 2 * Lanes::Width; filled < copies; filled += 2 * Lanes::Width) {
        Lanes::store(out + filled, bytes);
        Lanes::store(out + filled + Lanes::Width, bytes);
    }
}

// The bits of mask from bit `from` up (none when from is 64 or more).
SUNRAS_VECTOR_INLINE uint64_t bitsFrom(uint64_t mask, size_t from) {
    return from < Window ? mask & (~uint64_t{0} << from) : 0;
}

SUNRAS_VECTOR_INLINE size_t lowestBit(uint64_t mask) {
    return static_cast<size_t>(__builtin_ctzll(mask));
}

// Copies the plain bytes [from, to) of the window at in to out, in whole
// vectors (the first made whatever the length); returns out advanced past
// them.
template <class Lanes>
SUNRAS_VECTOR_INLINE uint8_t *copyPlain(uint8_t *out, const uint8_t *in, size_t from, size_t to) {
    Lanes::store(out, Lanes::load(in + from));
    for (size_t at = Lanes::Width; from + at < to; at += Lanes::Width)
        Lanes::store(out + at, Lanes::load(in + from + at));
    return out + (to - from);
}

// Shuffle orders for 8 bytes at a time, indexed by a byte of flags:
// compact[f] keeps the bytes whose flag is clear, in order, at the front;
// expand[f] keeps every byte, each flagged one followed by a zero.
struct ShuffleOrders {
    uint8_t compact[256][16];
    uint8_t expand[256][16];
};

constexpr ShuffleOrders makeShuffleOrders() {
    ShuffleOrders orders{};
    constexpr uint8_t zero = 0x80;
    for (unsigned flags = 0; flags < 256; ++flags) {
        unsigned kept = 0, expanded = 0;
        for (uint8_t byte = 0; byte < 8; ++byte) {
            bool flagged = (flags >> byte) & 1;
            if (!flagged) orders.compact[flags][kept++] = byte;
            orders.expand[flags][expanded++] = byte;
            if (flagged) orders.expand[flags][expanded++] = zero;
        }
        while (kept < 16) orders.compact[flags][kept++] = zero;
        while (expanded < 16) orders.expand[flags][expanded++] = zero;
    }
    return orders;
}

alignas(64) constexpr ShuffleOrders shuffleOrders = makeShuffleOrders();

// Byte k of the result: the number of bits set in bytes 0 to k of mask.
// Counted in registers (POPCNT is no part of the instruction sets these
// files are built for), so that every 8-byte group's place is known at once.
SUNRAS_VECTOR_INLINE uint64_t bitsUpToEachByte(uint64_t mask) {
    uint64_t counts = mask - ((mask >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return counts * 0x0101010101010101u;
}

SUNRAS_VECTOR_INLINE size_t byteOf(uint64_t word, size_t byte) {
    return static_cast<size_t>((word >> (8 * byte)) & 0xFF);
}

// The 64 bytes at in without those flagged in drop, packed at out; returns
// out advanced past them. Stores reach 16 bytes past the last one placed.
template <class Lanes>
SUNRAS_VECTOR_INLINE uint8_t *compactWindow(uint8_t *out, const uint8_t *in, uint64_t drop) {
    if constexpr (!Lanes::HasShuffle) {
        // Byte by byte: each stored, and kept by moving on past it.
#pragma GCC unroll 16
        for (size_t at = 0; at < Window; ++at) {
            *out = in[at];
            out += 1 - ((drop >> at) & 1);
        }
        return out;
    } else {
        uint64_t upTo = bitsUpToEachByte(drop), below = upTo << 8;
#pragma GCC unroll 8
        for (size_t group = 0; group < 8; ++group) {
            Lanes::shuffle16(out + 8 * group - byteOf(below, group), in + 8 * group,
                             shuffleOrders.compact[byteOf(drop, group)]);
        }
        return out + Window - byteOf(upTo, 7);
    }
}

// The 64 bytes at in, each flagged in zeroAfter followed by a zero byte, at
// out; returns out advanced past them.
template <class Lanes>
SUNRAS_VECTOR_INLINE uint8_t *expandWindow(uint8_t *out, const uint8_t *in, uint64_t zeroAfter) {
    if constexpr (!Lanes::HasShuffle) {
        // Byte by byte: each stored with a zero behind it, kept where flagged.
#pragma GCC unroll 16
        for (size_t at = 0; at < Window; ++at) {
            out[0] = in[at];
            out[1] = 0;
            out += 1 + ((zeroAfter >> at) & 1);
        }
        return out;
    } else {
        uint64_t upTo = bitsUpToEachByte(zeroAfter), below = upTo << 8;
#pragma GCC unroll 8
        for (size_t group = 0; group < 8; ++group) {
            Lanes::shuffle16(out + 8 * group + byteOf(below, group), in + 8 * group,
                             shuffleOrders.expand[byteOf(zeroAfter, group)]);
        }
        return out + Window + byteOf(upTo, 7);
    }
}

// Windows with this many elements or more are compacted or expanded where
// they can be; fewer are cheaper one by one. With byte shuffles that is two:
// a pair taken one by one costs more in mispredicted branches than the
// shuffles do. Without them a window is compacted or expanded a byte at a
// time, which pays from more elements.
template <class Lanes>
SUNRAS_VECTOR_INLINE bool worthWhole(uint64_t elements) {
    if constexpr (Lanes::HasShuffle) {
        elements &= elements - 1;
        return elements != 0;
    } else {
        return (bitsUpToEachByte(elements) >> 56) >= 8;
    }
}

// ---- Encoding ------------------------------------------------------------

// A window reads 128 bytes: its 64 and the one behind them for the masks,
// and the copy of 64 bytes behind its last element but one.
constexpr size_t EncodeReach = 2 * Window;

// The end of the run of value that begins at image[start], up to count.
template <class Lanes>
size_t runEnd(const uint8_t *image, size_t start, size_t count, uint8_t value) {
    const typename Lanes::Vector copies = Lanes::splat(value);
    constexpr uint64_t all = (uint64_t{1} << Lanes::Width) - 1;
    size_t end = start + 1;
    for (; end + Lanes::Width <= count; end += Lanes::Width) {
        uint64_t equal = Lanes::equalBits(Lanes::load(image + end), copies);
        if (equal != all) return end + lowestBit(~equal);
    }
    while (end < count && image[end] == value) ++end;
    return end;
}

// Encodes image from its start a window at a time while 128 bytes or more
// are left, and returns where it stopped: the first byte of a run. Runs
// begin at the window's first byte and after every byte that differs from
// the next. Only the runs of 0x80 and those of three bytes or more are
// written as elements; every other byte (a single, or a pair of equal
// bytes) stands as itself and is in place from the copy ahead. The stores
// stay inside encoded's 2 * count bytes: the first k bytes of the image
// encode to at most 1.5 * k + 1 bytes, and a window begins 128 bytes or more
// before the end.
template <class Lanes>
size_t encodeWindows(const uint8_t *image, size_t count, uint8_t *&outRef) {
    uint8_t *out = outRef;
    size_t i = 0;
    while (i + EncodeReach <= count) {
        const uint8_t *in = image + i;
        uint64_t equal = equalsNext<Lanes>(in);
        uint64_t escape = bytesEqual<Lanes>(in, RunLengthEscape);
        uint64_t ends = ~equal;
        uint64_t starts = (ends << 1) | 1;
        // A run that begins at bit 63 with an equal pair may be longer than
        // two: its end is found by runEnd.
        uint64_t threeOrMore = equal & ((equal >> 1) | (uint64_t{1} << 63));
        uint64_t written = starts & (threeOrMore | escape);
        copyWindow<Lanes>(out, in);
        if (written == 0) {
            // Plain bytes only, in place from the copy.
            out += Window;
            i += Window;
            continue;
        }
        if ((written & (written - 1)) == 0 && (written & escape & ends) != 0) {
            // One element, a lone 0x80 (the usual case in photographs): its
            // 00, and the bytes behind it copied once more, a byte further.
            size_t at = lowestBit(written);
            out[at + 1] = 0x00;
            copyWindow<Lanes>(out + at + 2, in + at + 1);
            out += Window + 1;
            i += Window;
            continue;
        }
        // Many elements, each a lone 0x80: the window with 00 after each.
        if (worthWhole<Lanes>(written) && (written & ~(escape & ends)) == 0) {
            out = expandWindow<Lanes>(out, in, written);
            i += Window;
            continue;
        }
        size_t done = 0;  // bytes of the window encoded
        while (written != 0) {
            size_t at = lowestBit(written);
            out += at - done;
            uint64_t endsFrom = ends >> at;
            size_t end = endsFrom != 0 ? at + lowestBit(endsFrom) + 1
                                       : runEnd<Lanes>(image, i + at, count, in[at]) - i;
            out = putRun(out, in[at], end - at, i + end == count);
            done = end;
            if (done >= Window) break;
            // No run begins inside this one: the next bit is the next run.
            written &= written - 1;
            // The plain bytes up to the next element, or to the window's end.
            size_t next = written != 0 ? lowestBit(written) : Window;
            if (done < next) copyPlain<Lanes>(out, in, done, next);
        }
        if (done < Window) {
            out += Window - done;
            done = Window;
        }
        i += done;
    }
    outRef = out;
    return i;
}

template <class Lanes>
uint32_t encode(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    uint8_t *out = encoded;
    size_t done = encodeWindows<Lanes>(image, count, out);
    out = encodeRunLengthTail(image, done, count, out);
    return static_cast<uint32_t>(out - encoded);
}

// ---- Decoding ------------------------------------------------------------

// A window reads at most 130 bytes ahead (its 64, the count and value of an
// element that begins in its last byte, and the copy of 64 bytes behind
// that element) and takes at most 66, so a pass that begins 130 bytes or
// more before the end of the span never ends it: refills stay the plain
// decoder's. It places at most 22 runs and 64 plain bytes, and its stores
// reach at most 64 bytes past what it has placed; with 258 bytes of the
// stream left at its start, at least 64 elements follow it, placing at
// least those 64 bytes.
constexpr size_t DecodeSpanReserve = 130;
constexpr size_t DecodeStreamReserve = 66 + 3 * Window;
constexpr size_t DecodeBufferReserve = 22 * 256 + Window + Window;

// How many elements 80 n v with n != 0 follow one another from the window's
// start, given its masks of escapes and of zeros; at most 21, the 22nd's
// count and value lying past the masks.
SUNRAS_VECTOR_INLINE size_t leadingRuns(uint64_t escapes, uint64_t zeros) {
    constexpr uint64_t everyThird = 0x9249249249249249u;  // bits 0, 3, ..., 63
    uint64_t differs = (escapes ^ everyThird) | ((zeros >> 1) & everyThird);
    size_t first = differs != 0 ? lowestBit(differs) : Window;
    return std::min<size_t>(first / 3, 21);
}

// Places the plain bytes [taken, at) of the window (already in place from
// the copy ahead) and the element that begins at the escape in[at]; returns
// where the element ends in the window.
template <class Lanes>
SUNRAS_VECTOR_INLINE size_t placeElement(const uint8_t *in, size_t taken, size_t at,
                                         uint8_t *&out) {
    out += at - taken;
    uint8_t count = in[at + 1];
    if (count == 0) {
        *out++ = RunLengthEscape;
        return at + 2;
    }
    fillRun<Lanes>(out, in[at + 2], size_t{count} + 1);
    out += size_t{count} + 1;
    return at + 3;
}

// After an element that ends at taken, the plain bytes up to the next
// element at next (the window's end when there is none), if there are any.
template <class Lanes>
SUNRAS_VECTOR_INLINE void copyBehind(uint8_t *out, const uint8_t *in, size_t taken, size_t next) {
    if (taken < next) copyPlain<Lanes>(out, in, taken, next);
}

// Decodes whole elements from [in, inLimit) while out stays below outLimit.
// Returns how far the stream was taken; out is advanced to what was placed.
// A window begins at an element, and so its first escape begins one; the
// count and value bytes of each element are cleared from the mask as it is
// taken, so every escape left begins an element too.
template <class Lanes>
const uint8_t *decodeWindows(const uint8_t *in, const uint8_t *inLimit, uint8_t *&outRef,
                             const uint8_t *outLimit) {
    uint8_t *out = outRef;
    while (in < inLimit && out < outLimit) {
        uint64_t escapes = copyWindowFindingEscapes<Lanes>(out, in);
        if (escapes == 0) {
            // Plain bytes only, in place from the copy.
            out += Window;
            in += Window;
            continue;
        }
        if ((escapes & (escapes - 1)) == 0 && (escapes >> 63) == 0 &&
            in[lowestBit(escapes) + 1] == 0) {
            // One escape, 80 00 (the usual case in photographs): the bytes
            // behind its 00 copied once more, a byte nearer.
            size_t at = lowestBit(escapes);
            copyWindow<Lanes>(out + at + 1, in + at + 2);
            out += Window - 1;
            in += Window;
            continue;
        }
        // Many escapes, each of them 80 00: the window without the 00 bytes.
        uint64_t counts = escapes << 1;
        if (worthWhole<Lanes>(escapes) && (counts & ~bytesEqual<Lanes>(in, 0)) == 0) {
            out = compactWindow<Lanes>(out, in, counts);
            if ((escapes >> 63) == 0) {
                // The stream moves on by a whole window on this branch, not by
                // an amount computed from the masks, so that the next window's
                // loads need not wait for this one's.
                in += Window;
                continue;
            }
            // An escape in the last byte has its count in the next window,
            // and is left to it.
            out -= 1;
            in += Window - 1;
            continue;
        }
        size_t taken = 0;
        if (escapes & 1) {
            size_t runs = leadingRuns(escapes, bytesEqual<Lanes>(in, 0));
            if (runs != 0) {
                for (size_t run = 0; run < runs; ++run) {
                    size_t copies = size_t{in[3 * run + 1]} + 1;
                    fillRun<Lanes>(out, in[3 * run + 2], copies);
                    out += copies;
                }
                taken = 3 * runs;
                escapes = bitsFrom(escapes, taken);
                copyBehind<Lanes>(out, in, taken, escapes != 0 ? lowestBit(escapes) : Window);
            }
        }
        if (escapes == 0) {
            // Nothing behind the runs but plain bytes, in place.
        } else if ((escapes & ((escapes << 1) | (escapes << 2))) == 0) {
            // No escape within two bytes of another: none is a count or a
            // value, each begins an element.
            for (size_t at = lowestBit(escapes);;) {
                taken = placeElement<Lanes>(in, taken, at, out);
                escapes &= escapes - 1;
                size_t next = escapes != 0 ? lowestBit(escapes) : Window;
                copyBehind<Lanes>(out, in, taken, next);
                if (escapes == 0) break;
                at = next;
            }
        } else {
            // Counts and values may be 0x80: those of each element are
            // cleared from the mask as it is taken.
            while (escapes != 0) {
                taken = placeElement<Lanes>(in, taken, lowestBit(escapes), out);
                escapes = bitsFrom(escapes, taken);
                copyBehind<Lanes>(out, in, taken, escapes != 0 ? lowestBit(escapes) : Window);
            }
        }
        if (taken < Window) {
            out += Window - taken;
            taken = Window;
        }
        in += taken;
    }
    outRef = out;
    return in;
}

template <class Lanes>
uint32_t decode(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                uint32_t capacity) {
    DecodeProgress progress{0, 0};
    while (progress.taken < streamLength && progress.placed < capacity) {
        size_t available = static_cast<size_t>(source.end - source.next);
        uint64_t streamLeft = streamLength - progress.taken;
        if (available > DecodeSpanReserve && streamLeft > DecodeStreamReserve &&
            capacity - progress.placed > DecodeBufferReserve) {
            // At most available, so it fits a size_t of 32 bits (WebAssembly).
            auto reach = static_cast<size_t>(std::min<uint64_t>(available - DecodeSpanReserve,
                                                                streamLeft - DecodeStreamReserve));
            uint8_t *out = decoded + progress.placed;
            const uint8_t *in = decodeWindows<Lanes>(source.next, source.next + reach, out,
                                                     decoded + (capacity - DecodeBufferReserve));
            progress.taken += static_cast<uint64_t>(in - source.next);
            progress.placed = static_cast<uint32_t>(out - decoded);
            source.next = in;
            continue;
        }
        decodeRunLengthStep(source, streamLength, decoded, capacity, progress);
    }
    return progress.placed;
}

#undef SUNRAS_VECTOR_INLINE

}  // namespace
}  // namespace raster::vector

#endif
