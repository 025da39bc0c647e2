// Kinds of loaded pictures and the converters that turn their rows.
#include "pipeline/picture_rows.h"

#include <cstring>
#include <vector>

#include "pipeline/bit_tables.h"
#include "pipeline/opaque_rgba.h"
#include "pipeline/rgb_swap.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SUNRAS_ROWS_SSSE3 1
#include <immintrin.h>
#endif

namespace sunras {
namespace {

constexpr uint8_t ClassBilevel = 1;
constexpr uint8_t ClassGray = 2;
constexpr uint8_t ClassColor = 4;

uint8_t classOf(const Rgba &c) {
    if (c.red != c.green || c.green != c.blue) return ClassColor;
    return c.red == 0 || c.red == 255 ? ClassBilevel : ClassGray;
}

// Indexes of a row: whole bytes through a table of what each byte holds,
// then the pixels of a last partial byte.
template <int32_t Depth>
uint32_t classesOfRow(const IndexColors &colors, const uint8_t *row, uint32_t width) {
    uint32_t seen = 0;
    if constexpr (Depth == 8) {
        for (uint32_t x = 0; x < width; ++x) seen |= colors.classBits[row[x]];
    } else {
        constexpr uint32_t perByte = 8 / Depth;
        const uint32_t wholeBytes = width / perByte;
        // Which byte values occur: at most 256 distinct, looked up once.
        std::array<uint8_t, 256> present{};
        for (uint32_t i = 0; i < wholeBytes; ++i) present[row[i]] = 1;
        for (uint32_t byte = 0; byte < 256; ++byte) {
            if (!present[byte]) continue;
            const auto value = static_cast<uint8_t>(byte);
            for (uint32_t k = 0; k < perByte; ++k)
                seen |= colors.classBits[indexAt(&value, Depth, k)];
        }
        for (uint32_t x = wholeBytes * perByte; x < width; ++x)
            seen |= colors.classBits[indexAt(row, Depth, x)];
    }
    return seen;
}

// Row converters, one for each depth and kind. Indexed rows go through the
// converter's tables; the depth is a template argument so that the loops
// over the pixels know it.
template <int32_t Depth>
void indexedToOneSample(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    const uint32_t width = c.width;
    if constexpr (Depth == 1) {
        const uint32_t wholeBytes = width / 8;
        for (uint32_t i = 0; i < wholeBytes; ++i)
            std::memcpy(out + 8 * i, c.eightSamples[in[i]].data(), 8);
        for (uint32_t x = wholeBytes * 8; x < width; ++x) out[x] = c.levels[indexAt(in, 1, x)];
    } else if constexpr (Depth == 4) {
        for (uint32_t x = 0; x + 1 < width; x += 2) {
            out[x] = c.levels[in[x / 2] >> 4];
            out[x + 1] = c.levels[in[x / 2] & 0xF];
        }
        if (width % 2) out[width - 1] = c.levels[in[width / 2] >> 4];
    } else {
        for (uint32_t x = 0; x < width; ++x) out[x] = c.levels[in[x]];
    }
}

// The indexes themselves, one byte a pixel (PictureKind::Palette).
template <int32_t Depth>
void indexedToIndexes(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    if constexpr (Depth == 8) {
        std::memcpy(out, in, c.width);
    } else {
        for (uint32_t x = 0; x < c.width; ++x) out[x] = static_cast<uint8_t>(indexAt(in, Depth, x));
    }
}

// Indexes that are their own gray level (the gray ramp of a file without a
// color map) are the samples already.
void indexesAsLevels(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    std::memcpy(out, in, c.width);
}

// Each pixel's three bytes are stored as a word of four, the fourth
// overwritten by the next pixel; the last pixel's three bytes alone, so that
// nothing is written past the row.
template <int32_t Depth>
void indexesToTriples(const RowConverter &c, const uint8_t *in, uint8_t *out, uint32_t width) {
    if (width == 0) return;
    for (uint32_t x = 0; x + 1 < width; ++x, out += 3) {
        const uint32_t triple = c.triples[indexAt(in, Depth, x)];
        std::memcpy(out, &triple, 4);
    }
    const Rgba &last = c.indexes.colors[indexAt(in, Depth, width - 1)];
    out[0] = last.red;
    out[1] = last.green;
    out[2] = last.blue;
}

template <int32_t Depth>
void indexedToRgb(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    indexesToTriples<Depth>(c, in, out, c.width);
}

#if defined(SUNRAS_ROWS_SSSE3)
// The same for 8-bit indexes, 64 pixels a step through byte permutes: each
// of red, green and blue looked up for 64 indexes at once in its 256
// entries (two permutes of 128 entries, the index's top bit choosing),
// then the three 64-byte planes interleaved into 192 bytes of pixels. The
// pixels after the last whole step go through the plain loop.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void indexesToRgbPermuted(
    const RowConverter &c, const uint8_t *in, uint8_t *out) {
    const uint32_t width = c.width;
    const uint32_t steps = width / 64;
    if (steps == 0) return indexedToRgb<8>(c, in, out);
    // Each channel's entries in four vectors of 64.
    __m512i table[3][4];
    for (size_t k = 0; k < 3; ++k)
        for (size_t q = 0; q < 4; ++q)
            table[k][q] = _mm512_loadu_si512(c.channels[k].data() + 64 * q);
    // Output vector k of a step holds bytes 64k to 64k + 63 of its 192: byte
    // j is channel j % 3 of pixel j / 3, taken from red and green (as
    // entries 0-63 and 64-127 of the pair) or from blue.
    __m512i fromRedGreen[3], fromBlue[3];
    __mmask64 blueBytes[3];
    for (int k = 0; k < 3; ++k) {
        alignas(64) uint8_t redGreen[64], blue[64];
        uint64_t mask = 0;
        for (int j = 0; j < 64; ++j) {
            const int at = 64 * k + j, pixel = at / 3, channel = at % 3;
            redGreen[j] = static_cast<uint8_t>(channel == 2 ? 0 : pixel + 64 * channel);
            blue[j] = static_cast<uint8_t>(pixel);
            if (channel == 2) mask |= uint64_t{1} << j;
        }
        fromRedGreen[k] = _mm512_load_si512(redGreen);
        fromBlue[k] = _mm512_load_si512(blue);
        blueBytes[k] = mask;
    }
    for (uint32_t step = 0; step < steps; ++step, in += 64, out += 192) {
        const __m512i indexes = _mm512_loadu_si512(in);
        const __mmask64 upper = _mm512_movepi8_mask(indexes);
        __m512i planes[3];
        for (int k = 0; k < 3; ++k)
            planes[k] = _mm512_mask_blend_epi8(
                upper, _mm512_permutex2var_epi8(table[k][0], indexes, table[k][1]),
                _mm512_permutex2var_epi8(table[k][2], indexes, table[k][3]));
        for (int k = 0; k < 3; ++k) {
            __m512i pixels = _mm512_permutex2var_epi8(planes[0], fromRedGreen[k], planes[1]);
            pixels = _mm512_mask_permutexvar_epi8(pixels, blueBytes[k], fromBlue[k], planes[2]);
            _mm512_storeu_si512(out + 64 * k, pixels);
        }
    }
    indexesToTriples<8>(c, in, out, width - 64 * steps);
}
#endif

void rgbToRgb(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    std::memcpy(out, in, size_t{c.width} * 3);
}

void bgrToRgb(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    swapRedBlue(in, out, c.width);
}

// 24-bit pixels have no alpha: as RGBA they are opaque.
void rgbToRgba(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    addOpaqueAlpha(in, out, c.width, false);
}

void bgrToRgba(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    addOpaqueAlpha(in, out, c.width, true);
}

// 32 bits: the colors (in file order at offset color) and the pad lane (at
// offset pad) as alpha, or left out.
template <bool RgbOrder, bool PadLast, bool Alpha>
void deepPixels(const uint8_t *in, uint8_t *out, uint32_t count) {
    constexpr uint32_t color = PadLast ? 0 : 1;
    constexpr uint32_t pad = PadLast ? 3 : 0;
    constexpr uint32_t channels = Alpha ? 4 : 3;
    for (uint32_t x = 0; x < count; ++x, in += 4, out += channels) {
        out[0] = in[color + (RgbOrder ? 0 : 2)];
        out[1] = in[color + 1];
        out[2] = in[color + (RgbOrder ? 2 : 0)];
        if constexpr (Alpha) out[3] = in[pad];
    }
}

template <bool RgbOrder, bool PadLast, bool Alpha>
void deepToSamples(const RowConverter &c, const uint8_t *in, uint8_t *out) {
    deepPixels<RgbOrder, PadLast, Alpha>(in, out, c.width);
}

#if defined(SUNRAS_ROWS_SSSE3)
// The same through one byte shuffle of four pixels (16 bytes) a step. A
// step stores 16 bytes, of which 12 (without alpha) are its own and the
// rest the next step's, so steps run only while those 16 lie inside the
// row; the pixels after them go through the plain loop.
template <bool RgbOrder, bool PadLast, bool Alpha>
__attribute__((target("ssse3"))) void deepToSamplesShuffled(const RowConverter &c,
                                                            const uint8_t *in, uint8_t *out) {
    constexpr int color = PadLast ? 0 : 1;
    constexpr int pad = PadLast ? 3 : 0;
    constexpr int channels = Alpha ? 4 : 3;
    alignas(16) int8_t order[16];
    for (int i = 0; i < 16; ++i) order[i] = -1;  // -1: a zero byte
    for (int p = 0; p < 4; ++p) {
        order[channels * p + 0] = static_cast<int8_t>(4 * p + color + (RgbOrder ? 0 : 2));
        order[channels * p + 1] = static_cast<int8_t>(4 * p + color + 1);
        order[channels * p + 2] = static_cast<int8_t>(4 * p + color + (RgbOrder ? 2 : 0));
        if (Alpha) order[channels * p + 3] = static_cast<int8_t>(4 * p + pad);
    }
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i *>(order));
    const uint32_t width = c.width;
    uint32_t x = 0;
    for (; uint64_t{channels} * x + 16 <= uint64_t{channels} * width; x += 4) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * size_t{x}));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + channels * size_t{x}),
                         _mm_shuffle_epi8(pixels, shuffle));
    }
    deepPixels<RgbOrder, PadLast, Alpha>(in + 4 * size_t{x}, out + channels * size_t{x}, width - x);
}
#endif

template <bool RgbOrder, bool PadLast>
auto deepConverter(bool alpha) {
#if defined(SUNRAS_ROWS_SSSE3)
    if (__builtin_cpu_supports("ssse3"))
        return alpha ? deepToSamplesShuffled<RgbOrder, PadLast, true>
                     : deepToSamplesShuffled<RgbOrder, PadLast, false>;
#endif
    return alpha ? deepToSamples<RgbOrder, PadLast, true> : deepToSamples<RgbOrder, PadLast, false>;
}

std::vector<RgbExpansionVersion> expansionsOfThisProcessor() {
    std::vector<RgbExpansionVersion> versions{{"plain", indexedToRgb<8>}};
#if defined(SUNRAS_ROWS_SSSE3)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        versions.push_back({"avx512vbmi", indexesToRgbPermuted});
#endif
    return versions;
}

template <int32_t Depth>
auto indexedConverter(const RowConverter &c) {
    using Turn = RowTurn;
    if (c.kind == PictureKind::Palette) return Turn{indexedToIndexes<Depth>};
    if (c.kind == PictureKind::Rgb) {
        if constexpr (Depth == 8) return rgbExpansionVersions().back().expand;
        return Turn{indexedToRgb<Depth>};
    }
    bool ownLevels = Depth == 8;
    for (uint32_t i = 0; i < 256 && ownLevels; ++i) ownLevels = c.levels[i] == i;
    return ownLevels ? Turn{indexesAsLevels} : Turn{indexedToOneSample<Depth>};
}

}  // namespace

std::span<const RgbExpansionVersion> rgbExpansionVersions() {
    static const std::vector<RgbExpansionVersion> versions = expansionsOfThisProcessor();
    return versions;
}

IndexColors indexColorsOf(const PixelLayout &layout) {
    IndexColors result;
    result.depth = layout.depth;
    result.indexCount = layout.depth >= 8 ? 256u : 1u << layout.depth;
    for (uint32_t i = 0; i < 256; ++i) {
        result.colors[i] = indexColor(layout, i);
        result.classBits[i] = classOf(result.colors[i]);
    }
    return result;
}

PictureKind kindOfClasses(uint32_t bits, int32_t depth) {
    if (bits & ClassColor) return PictureKind::Rgb;
    if (depth == 1 && !(bits & ClassGray)) return PictureKind::Bilevel;
    return PictureKind::Gray;
}

void IndexClassSurvey::feed(const uint8_t *row, uint32_t width) {
    switch (colors->depth) {
    case 1: seen |= classesOfRow<1>(*colors, row, width); break;
    case 4: seen |= classesOfRow<4>(*colors, row, width); break;
    default: seen |= classesOfRow<8>(*colors, row, width); break;
    }
}

KindQuestion askKind(const BitmapDescriptor &bitmap, bool padGiven, bool alphaMatters) {
    const int32_t depth = bitmap.bitsPerPixel;
    if (depth == 24) return {PictureKind::Rgb, false};
    if (depth == 32) {
        if (padGiven && !alphaMatters) return {PictureKind::Rgb, false};
        return {std::nullopt, true};
    }
    // The kinds that the narrowest and the widest index a row can hold would
    // make: when they agree, no pixel can change it.
    const IndexColors colors = indexColorsOf(layoutOf(bitmap));
    PictureKind narrowest = PictureKind::Rgb;
    PictureKind widest = PictureKind::Bilevel;
    uint32_t all = 0;
    for (uint32_t i = 0; i < colors.indexCount; ++i) {
        PictureKind alone = kindOfClasses(colors.classBits[i], depth);
        if (static_cast<int>(alone) < static_cast<int>(narrowest)) narrowest = alone;
        all |= colors.classBits[i];
    }
    widest = kindOfClasses(all, depth);
    if (narrowest == widest) return {widest, false};
    return {std::nullopt, true};
}

PictureKind kindFromSurvey(const IndexClassSurvey &survey) {
    return kindOfClasses(survey.seen, survey.colors->depth);
}

PictureKind kindFromPads(const PadStatistics &pads, PadLane lane, bool alphaMatters, bool found) {
    const bool alpha = !pads.constant(lane) || (found && pads.constantAlpha(lane));
    return alphaMatters && alpha ? PictureKind::Rgba : PictureKind::Rgb;
}

bool chooseRowConverter(const BitmapDescriptor &bitmap, PictureKind kind, RowConverter &converter) {
    converter.width = bitmap.width > 0 ? static_cast<uint32_t>(bitmap.width) : 0;
    converter.kind = kind;
    converter.layout = layoutOf(bitmap);
    converter.turn = nullptr;
    const PixelLayout &layout = converter.layout;
    switch (layout.depth) {
    case 1:
    case 4:
    case 8: {
        if (kind == PictureKind::Rgba) return false;
        converter.indexes = indexColorsOf(layout);
        for (uint32_t i = 0; i < 256; ++i) {
            const Rgba &color = converter.indexes.colors[i];
            converter.levels[i] = color.red;
            converter.channels[0][i] = color.red;
            converter.channels[1][i] = color.green;
            converter.channels[2][i] = color.blue;
            const uint8_t bytes[4] = {color.red, color.green, color.blue, 0};
            std::memcpy(&converter.triples[i], bytes, 4);
        }
        if (layout.depth == 1)
            converter.eightSamples = eightSampleTable(
                {converter.indexes.colors[0].red, converter.indexes.colors[1].red});
        converter.turn = layout.depth == 1   ? indexedConverter<1>(converter)
                         : layout.depth == 4 ? indexedConverter<4>(converter)
                                             : indexedConverter<8>(converter);
        return true;
    }
    case 24:
        if (kind == PictureKind::Rgba) {
            converter.turn = layout.rgbOrder ? rgbToRgba : bgrToRgba;
            return true;
        }
        if (kind != PictureKind::Rgb) return false;
        converter.turn = layout.rgbOrder ? rgbToRgb : bgrToRgb;
        return true;
    case 32: {
        if (kind != PictureKind::Rgb && kind != PictureKind::Rgba) return false;
        const bool alpha = kind == PictureKind::Rgba;
        if (layout.rgbOrder)
            converter.turn = layout.padLast ? deepConverter<true, true>(alpha)
                                            : deepConverter<true, false>(alpha);
        else
            converter.turn = layout.padLast ? deepConverter<false, true>(alpha)
                                            : deepConverter<false, false>(alpha);
        return true;
    }
    default: return false;
    }
}

}  // namespace sunras
