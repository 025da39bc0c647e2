// Counting the colors of rows, and mapping deep rows to palette indexes.
#include "pipeline/color_census.h"

#include <bit>
#include <cstring>

#include <sys/mman.h>

#include "pipeline/bit_tables.h"

namespace sunras {
namespace {

// Pixels are moved as four-byte words in places, read in memory order.
static_assert(std::endian::native == std::endian::little);

constexpr size_t ColorWordCount = ColorKeyCount / 64;

// Where the three colors of a deep pixel are: Step bytes a pixel, the
// first color byte at Offset, red first when RedFirst.
template <uint32_t Step, uint32_t Offset, bool RedFirst>
inline uint32_t keyAt(const uint8_t *pixel) {
    const uint8_t *p = pixel + Offset;
    return RedFirst ? colorKeyOf(p[0], p[1], p[2]) : colorKeyOf(p[2], p[1], p[0]);
}

// The same key from one four-byte load, which reads a byte past the three
// colors when Offset is 0 and Step 3 (the caller keeps that inside the row).
template <uint32_t Step, uint32_t Offset, bool RedFirst>
inline uint32_t keyOfWord(const uint8_t *pixel) {
    uint32_t word;
    std::memcpy(&word, pixel + (Step == 4 ? 0 : Offset), 4);
    // Little-endian memory order: byte i of the load is bits 8i to 8i + 7.
    if (Step == 4 && Offset == 1) word >>= 8;
    if (RedFirst) return __builtin_bswap32(word) >> 8 & 0xFFFFFF;
    return word & 0xFFFFFF;
}

template <uint32_t Step, uint32_t Offset, bool RedFirst>
void markDeepRow(ColorCensus &census, const uint8_t *row, uint32_t width) {
    if (width == 0) return;
    uint64_t *bits = census.colorBits.data();
    uint32_t added = 0;
    // A pixel of the color before it changes nothing; runs of one color
    // are common, and skipping them spares a store and a load that would
    // wait for it. Pixels go in groups of four, skipped together when all
    // four are the color marked last and marked all four otherwise: one
    // branch a group, where a branch a pixel is mispredicted at every
    // change of color (a 256-color photo's census took 1.4 times as long).
    uint32_t previous = ColorKeyCount;  // no color
    auto mark = [&](uint32_t key) {
        uint64_t &word = bits[key >> 6];
        const uint64_t bit = uint64_t{1} << (key & 63);
        added += (word & bit) == 0;
        word |= bit;
    };
    uint32_t x = 0;
    // Whole-word loads: the group ends before the last pixel of the row.
    for (; x + 4 < width; x += 4, row += 4 * Step) {
        const uint32_t k0 = keyOfWord<Step, Offset, RedFirst>(row);
        const uint32_t k1 = keyOfWord<Step, Offset, RedFirst>(row + Step);
        const uint32_t k2 = keyOfWord<Step, Offset, RedFirst>(row + 2 * Step);
        const uint32_t k3 = keyOfWord<Step, Offset, RedFirst>(row + 3 * Step);
        if (((k0 ^ previous) | (k1 ^ previous) | (k2 ^ previous) | (k3 ^ previous)) == 0) continue;
        mark(k0);
        mark(k1);
        mark(k2);
        mark(k3);
        previous = k3;
    }
    // The last pixels one at a time, the very last without a whole-word
    // load, so as to stay inside the row.
    for (; x < width; ++x, row += Step) {
        const uint32_t key = x + 1 < width ? keyOfWord<Step, Offset, RedFirst>(row)
                                           : keyAt<Step, Offset, RedFirst>(row);
        if (key == previous) continue;
        previous = key;
        mark(key);
    }
    census.colorCount += added;
}

// The pad lane of a 32-bit row: whether any of it is below 255.
bool anyTransparent(const uint8_t *row, uint32_t width, uint32_t lane) {
    uint32_t all = 255;
    for (uint32_t x = 0; x < width; ++x) all &= row[4 * size_t{x} + lane];
    return all != 255;
}

template <uint32_t Step, uint32_t Offset, bool RedFirst>
void indexRow(const uint8_t *row, uint32_t width, const uint8_t *table, uint8_t *indexes) {
    if (width == 0) return;
    // Every pixel but the last by whole-word loads, which stay inside the row.
    const uint32_t last = width - 1;
    for (uint32_t x = 0; x < last; ++x, row += Step)
        indexes[x] = table[keyOfWord<Step, Offset, RedFirst>(row)];
    indexes[last] = table[keyAt<Step, Offset, RedFirst>(row)];
}

// The deep layouts: 24-bit, 32-bit with the pad first or last, either color order.
template <template <uint32_t, uint32_t, bool> class Action, typename... Args>
void forDeepLayout(const PixelLayout &layout, Args &&...args) {
    if (layout.depth == 24) {
        if (layout.rgbOrder)
            Action<3, 0, true>::run(args...);
        else
            Action<3, 0, false>::run(args...);
    } else if (layout.padLast) {
        if (layout.rgbOrder)
            Action<4, 0, true>::run(args...);
        else
            Action<4, 0, false>::run(args...);
    } else {
        if (layout.rgbOrder)
            Action<4, 1, true>::run(args...);
        else
            Action<4, 1, false>::run(args...);
    }
}

template <uint32_t Step, uint32_t Offset, bool RedFirst>
struct MarkDeep {
    static void run(ColorCensus &census, const uint8_t *row, uint32_t width) {
        markDeepRow<Step, Offset, RedFirst>(census, row, width);
    }
};

template <uint32_t Step, uint32_t Offset, bool RedFirst>
struct IndexDeep {
    static void run(const uint8_t *row, uint32_t width, const uint8_t *table, uint8_t *indexes) {
        indexRow<Step, Offset, RedFirst>(row, width, table, indexes);
    }
};

}  // namespace

void addRowToCensus(ColorCensus &census, const PixelLayout &layout, const uint8_t *row,
                    uint32_t width) {
    switch (layout.depth) {
    case 1: {
        // Whole bytes first, then the pixels of a last partial byte.
        const uint32_t wholeBytes = width / 8;
        uint32_t anyClear = 0, anySet = 0;
        for (uint32_t i = 0; i < wholeBytes; ++i) {
            anyClear |= row[i] ^ 0xFFu;
            anySet |= row[i];
        }
        census.usedIndexes[0] = census.usedIndexes[0] || anyClear != 0;
        census.usedIndexes[1] = census.usedIndexes[1] || anySet != 0;
        for (uint32_t x = wholeBytes * 8; x < width; ++x)
            census.usedIndexes[indexAt(row, 1, x)] = true;
        return;
    }
    case 4:
        for (uint32_t x = 0; x < width; ++x) census.usedIndexes[indexAt(row, 4, x)] = true;
        return;
    case 8:
        for (uint32_t x = 0; x < width; ++x) census.usedIndexes[row[x]] = true;
        return;
    default: break;
    }
    if (census.colorBits.empty()) census.colorBits.assign(ColorWordCount, 0);
    forDeepLayout<MarkDeep>(layout, census, row, width);
    if (layout.depth == 32 && !census.transparent)
        census.transparent = anyTransparent(row, width, layout.padLast ? 3 : 0);
}

void takeCensus(const BitmapDescriptor &bitmap, ColorCensus &census) {
    const PixelLayout layout = layoutOf(bitmap);
    for (int32_t y = 0; y < bitmap.height; ++y)
        addRowToCensus(
            census, layout,
            bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride),
            static_cast<uint32_t>(bitmap.width));
}

uint32_t highestUsedIndex(const ColorCensus &census) {
    for (uint32_t i = 256; i-- > 0;)
        if (census.usedIndexes[i]) return i;
    return 0;
}

std::vector<uint32_t> censusColors(const ColorCensus &census) {
    std::vector<uint32_t> keys;
    keys.reserve(census.colorCount < 4096 ? census.colorCount : 4096);
    for (size_t w = 0; w < census.colorBits.size(); ++w) {
        for (uint64_t word = census.colorBits[w]; word != 0; word &= word - 1)
            keys.push_back(
                static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
    }
    return keys;
}

ColorIndexTable::~ColorIndexTable() {
    if (bytes_ != nullptr) ::munmap(bytes_, ColorKeyCount);
}

bool ColorIndexTable::create() {
    if (bytes_ != nullptr) return true;
    void *block =
        ::mmap(nullptr, ColorKeyCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
#if defined(MADV_NOHUGEPAGE)
    // Touched here and there: small pages keep what is resident small.
    ::madvise(block, ColorKeyCount, MADV_NOHUGEPAGE);
#endif
    bytes_ = static_cast<uint8_t *>(block);
    return true;
}

void indexDeepRow(const PixelLayout &layout, const uint8_t *row, uint32_t width,
                  const uint8_t *table, uint8_t *indexes) {
    forDeepLayout<IndexDeep>(layout, row, width, table, indexes);
}

void packIndexes(const uint8_t *indexes, uint32_t width, int32_t depth, uint8_t *row) {
    if (depth == 8) {
        std::memcpy(row, indexes, width);
        return;
    }
    if (depth == 4) {
        const uint32_t pairs = width / 2;
        for (uint32_t i = 0; i < pairs; ++i)
            row[i] = static_cast<uint8_t>((indexes[2 * i] << 4) | (indexes[2 * i + 1] & 0xF));
        if (width % 2) row[pairs] = static_cast<uint8_t>(indexes[width - 1] << 4);
        return;
    }
    const uint32_t wholeBytes = width / 8;
    const uint8_t *p = indexes;
    auto bit = [&p](uint32_t k) { return p[k]; };
    for (uint32_t i = 0; i < wholeBytes; ++i, p += 8) row[i] = packPixelBits(8, bit);
    if (width % 8) row[wholeBytes] = packPixelBits(width % 8, bit);
}

}  // namespace sunras
