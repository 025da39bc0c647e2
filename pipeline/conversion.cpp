// The conversion services: a converted view of a host bitmap, row by row.
#include "pipeline/conversion.h"

#include "pipeline/rgb_swap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "pipeline/bit_tables.h"
#include "pipeline/color_census.h"
#include "pipeline/pixels.h"
#include "pipeline/host_status.h"
#include "raster/row_bytes.h"

namespace sunras {
namespace {

// Pixels are moved as four-byte words in places, read in memory order.
static_assert(std::endian::native == std::endian::little);

// The state of one conversion, from prepareConversion to releaseConversion.
struct ConversionState {
    BitmapDescriptor converted{};
    std::vector<uint8_t> rowBuffer;
    PaletteBlock paletteBlock{};
    PixelLayout source;
    int32_t depth = 0;
    bool bgr = true;
    // The rows of a streamed source come from its owner's supply.
    HostBitmap *streamedOwner = nullptr;
    // What the source's pixels use: taken here from a bitmap that holds
    // its rows, or the first pass a streamed source's host made.
    ColorCensus census;
    const ColorCensus *facts = nullptr;
    // Indexed targets: the target index of each source index (indexed
    // sources) or, through colorTable, of each color (deep sources).
    bool viaColors = false;
    std::array<uint8_t, 256> indexMap{};
    ColorIndexTable colorTable;
    std::vector<uint8_t> indexes;  // one byte a pixel, before packing
    // Deep targets from indexed sources: the target bytes of each index.
    std::array<std::array<uint8_t, 4>, 256> deepBytes{};
    // Deep targets from deep sources: where each byte of a target pixel
    // comes from in the source pixel, 4 standing for 255 (an opaque pad).
    std::array<uint8_t, 4> deepPick{};
    // 1-bit to 1-bit: each source byte's target byte through indexMap.
    std::array<uint8_t, 256> bitBytes{};
    // The row converter, chosen once the plan is made.
    void (*convertRow)(ConversionState &state, const uint8_t *row, uint8_t *out, uint32_t width,
                       size_t rowBytes) = nullptr;
};

// Deep pixels rearranged: InStep bytes in, OutStep out, byte k of each
// output pixel from byte pick[k] of its input pixel (4: 255).
template <uint32_t InStep, uint32_t OutStep>
void rearrangeDeep(const uint8_t *in, uint8_t *out, uint32_t width,
                   const std::array<uint8_t, 4> &pick) {
    if constexpr (InStep == 4 && OutStep == 4) {
        // The pad first both ways: as they stand, or red and blue exchanged.
        if (pick == std::array<uint8_t, 4>{0, 1, 2, 3}) {
            std::memcpy(out, in, size_t{width} * 4);
            return;
        }
        if (pick == std::array<uint8_t, 4>{0, 3, 2, 1}) {
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
                uint32_t w;
                std::memcpy(&w, in, 4);
                w = (w & 0x00FF00FFu) | ((w >> 16) & 0xFF00u) | ((w & 0xFF00u) << 16);
                std::memcpy(out, &w, 4);
            }
            return;
        }
    }
    for (uint32_t x = 0; x < width; ++x, in += InStep, out += OutStep) {
        uint8_t pixel[5] = {in[0], in[1], in[2], InStep == 4 ? in[InStep - 1] : uint8_t{255}, 255};
        for (uint32_t k = 0; k < OutStep; ++k) out[k] = pixel[pick[k]];
    }
}

// Source row rowIndex: in the bitmap, or filled by its supply into the
// bitmap's one row; null when the supply fails.
const uint8_t *sourceRow(const ConversionState &state, const BitmapDescriptor &source,
                         int32_t index) {
    if (state.streamedOwner != nullptr) {
        uint8_t *row = source.pixels;
        const RowSupply &supply = state.streamedOwner->supply;
        return supply.fill(supply.context, index, row);
    }
    return source.pixels + static_cast<size_t>(index) * static_cast<size_t>(source.rowStride);
}

void refuse(BitmapDescriptor &source, const ConversionRefusal &why) {
    if (source.hostData != nullptr) static_cast<HostBitmap *>(source.hostData)->refusal = why;
}

int32_t depthFor(size_t colors) {
    if (colors <= 2) return 1;
    if (colors <= 16) return 4;
    if (colors <= 256) return 8;
    return 24;
}

ConversionRefusal tooManyColors(size_t colors, int32_t depth, uint32_t capacity) {
    ConversionRefusal r;
    r.reason = ConversionRefusal::Reason::TooManyColors;
    r.depth = depth;
    r.colors = static_cast<uint32_t>(std::min<size_t>(colors, 257));
    r.capacity = capacity;
    r.depthThatWouldHold = depthFor(colors);
    return r;
}

ConversionRefusal transparent(int32_t depth) {
    ConversionRefusal r;
    r.reason = ConversionRefusal::Reason::Transparent;
    r.depth = depth;
    r.depthThatWouldHold = 32;
    return r;
}

ConversionRefusal badSource(int32_t depth, std::string what) {
    ConversionRefusal r;
    r.reason = ConversionRefusal::Reason::BadSource;
    r.depth = depth;
    r.what = std::move(what);
    return r;
}

// The palette for the colors a picture uses, given in ascending order:
// white and black in the raster files' own order when those are all there
// is, otherwise as they are.
std::vector<uint32_t> paletteOrder(std::vector<uint32_t> keys) {
    if (keys.size() == 2 && keys[0] == 0 && keys[1] == 0xFFFFFF) std::swap(keys[0], keys[1]);
    return keys;
}

void setEntry(ConversionState &state, uint32_t i, uint32_t key) {
    PaletteEntry entry{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                       static_cast<uint8_t>(key >> 16), 0};
    state.paletteBlock.entries[i] = entry;
    state.converted.palette[i] = entry;
}

uint32_t colorKey(const Rgba &c) { return colorKeyOf(c.red, c.green, c.blue); }

// An indexed target from an indexed source: its own palette (or gray
// ramp) when that fits, indexes unchanged; otherwise a palette of the
// colors in use. StatusSuccess or StatusConversionRefused.
int32_t planIndexesFromIndexes(BitmapDescriptor &source, ConversionState &state,
                               uint32_t capacity) {
    const PixelLayout &layout = state.source;
    uint32_t entries =
        layout.entryCount > 0 ? static_cast<uint32_t>(layout.entryCount) : 1u << layout.depth;
    if (state.facts == nullptr ||
        (entries <= capacity && highestUsedIndex(*state.facts) < capacity)) {
        for (uint32_t i = 0; i < 256; ++i) state.indexMap[i] = static_cast<uint8_t>(i);
        for (uint32_t i = 0; i < entries; ++i) setEntry(state, i, colorKey(indexColor(layout, i)));
        state.converted.paletteEntryCount = static_cast<int32_t>(entries);
        return StatusSuccess;
    }
    const std::array<bool, 256> &used = state.facts->usedIndexes;
    std::map<uint32_t, uint8_t> colors;
    for (uint32_t i = 0; i < 256; ++i)
        if (used[i]) colors[colorKey(indexColor(layout, i))] = 0;
    if (colors.size() > capacity) {
        refuse(source, tooManyColors(colors.size(), state.depth, capacity));
        return StatusConversionRefused;
    }
    std::vector<uint32_t> keys;
    for (const auto &[key, unused] : colors) keys.push_back(key);
    std::vector<uint32_t> order = paletteOrder(keys);
    for (uint32_t i = 0; i < order.size(); ++i) {
        colors[order[i]] = static_cast<uint8_t>(i);
        setEntry(state, i, order[i]);
    }
    for (uint32_t i = 0; i < 256; ++i)
        if (used[i]) state.indexMap[i] = colors[colorKey(indexColor(layout, i))];
    state.converted.paletteEntryCount = static_cast<int32_t>(order.size());
    return StatusSuccess;
}

// An indexed target from a deep source: a palette of its colors, if they
// are few enough. StatusSuccess, StatusConversionRefused or StatusNoMemory.
int32_t planIndexesFromColors(BitmapDescriptor &source, ConversionState &state, uint32_t capacity) {
    const ColorCensus &facts = *state.facts;
    if (facts.transparent) {
        refuse(source, transparent(state.depth));
        return StatusConversionRefused;
    }
    if (facts.colorCount > capacity) {
        refuse(source, tooManyColors(facts.colorCount, state.depth, capacity));
        return StatusConversionRefused;
    }
    if (!state.colorTable.create()) return StatusNoMemory;
    std::vector<uint32_t> order = paletteOrder(censusColors(facts));
    for (uint32_t i = 0; i < order.size(); ++i) {
        setEntry(state, i, order[i]);
        state.colorTable.set(order[i], static_cast<uint8_t>(i));
    }
    state.converted.paletteEntryCount = static_cast<int32_t>(order.size());
    state.viaColors = true;
    return StatusSuccess;
}

// A 1-bit palette of white at 0 and black at 1 (or white alone) is what
// every reader takes a 1-bit file without a map to hold, and several
// readers get a 1-bit map wrong: such a picture is saved without one.
void leaveOutDefaultMap(ConversionState &state) {
    BitmapDescriptor &converted = state.converted;
    if (state.depth != 1 || converted.paletteEntryCount < 1) return;
    const uint32_t defaults[] = {0xFFFFFF, 0x000000};
    for (int32_t i = 0; i < converted.paletteEntryCount; ++i) {
        const PaletteEntry &e = converted.palette[i];
        if (colorKey({e.red, e.green, e.blue, 255}) != defaults[i]) return;
    }
    converted.paletteEntryCount = 0;
}

// Plans an indexed target from the census: StatusSuccess; or
// StatusConversionRefused, with the reason given to the source, when the
// picture has more colors than the target depth holds; or StatusNoMemory.
int32_t planIndexed(BitmapDescriptor &source, ConversionState &state) {
    const uint32_t capacity = 1u << state.depth;
    return state.source.depth <= 8 ? planIndexesFromIndexes(source, state, capacity)
                                   : planIndexesFromColors(source, state, capacity);
}

ConversionState *stateOf(const BitmapDescriptor *converted) {
    if (converted == nullptr || converted->hostData == nullptr) return nullptr;
    auto *state = static_cast<ConversionState *>(converted->hostData);
    return &state->converted == converted ? state : nullptr;
}

void putDeep(uint8_t *row, const ConversionState &state, uint32_t x, const Rgba &c) {
    uint8_t *p;
    if (state.depth == 32) {
        p = row + 4 * static_cast<uint64_t>(x);
        *p++ = state.source.depth == 32 ? c.alpha : 255;
    } else {
        p = row + 3 * static_cast<uint64_t>(x);
    }
    if (state.bgr) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
    } else {
        p[0] = c.red;
        p[1] = c.green;
        p[2] = c.blue;
    }
}

// Where each target byte of a deep pixel comes from in a deep source pixel.
void planDeepFromDeep(ConversionState &state) {
    const PixelLayout &layout = state.source;
    // Source byte of red, green, blue and the pad lane (4: none, 255).
    uint8_t colors = layout.depth == 32 && !layout.padLast ? 1 : 0;
    uint8_t red = layout.rgbOrder ? colors : static_cast<uint8_t>(colors + 2);
    uint8_t blue = layout.rgbOrder ? static_cast<uint8_t>(colors + 2) : colors;
    uint8_t green = static_cast<uint8_t>(colors + 1);
    uint8_t pad = layout.depth == 32 ? (layout.padLast ? 3 : 0) : 4;
    std::array<uint8_t, 3> order = state.bgr ? std::array<uint8_t, 3>{blue, green, red}
                                             : std::array<uint8_t, 3>{red, green, blue};
    if (state.depth == 32) {
        state.deepPick = {pad, order[0], order[1], order[2]};
    } else {
        state.deepPick = {order[0], order[1], order[2], 4};
    }
}

// The target bytes of every index of an indexed source, for deep targets.
void planDeepFromIndexes(ConversionState &state) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t bytes[4] = {};
        putDeep(bytes, state, 0, indexColor(state.source, i));
        std::memcpy(state.deepBytes[i].data(), bytes, 4);
    }
}

// The row converters: source row in, target row out (rowBytes long).
// Each writes every byte of the row, or starts from zero.

// Three bytes a pixel both ways, the orders agreeing.
void copyRow24(ConversionState &, const uint8_t *row, uint8_t *out, uint32_t width, size_t) {
    std::memcpy(out, row, size_t{width} * 3);
}

// Three bytes a pixel both ways, red and blue exchanged.
void swapRow24(ConversionState &, const uint8_t *row, uint8_t *out, uint32_t width, size_t) {
    swapRedBlue(row, out, width);
}

// Deep targets from indexed sources, through the target bytes of each index.
void deepFromIndexes8(ConversionState &state, const uint8_t *row, uint8_t *out, uint32_t width,
                      size_t) {
    const size_t step = state.depth == 32 ? 4 : 3;
    for (uint32_t x = 0; x < width; ++x, out += step)
        std::memcpy(out, state.deepBytes[row[x]].data(), step);
}

void deepFromPackedIndexes(ConversionState &state, const uint8_t *row, uint8_t *out, uint32_t width,
                           size_t) {
    const size_t step = state.depth == 32 ? 4 : 3;
    for (uint32_t x = 0; x < width; ++x, out += step)
        std::memcpy(out, state.deepBytes[indexAt(row, state.source.depth, x)].data(), step);
}

template <uint32_t InStep, uint32_t OutStep>
void deepFromDeep(ConversionState &state, const uint8_t *row, uint8_t *out, uint32_t width,
                  size_t) {
    rearrangeDeep<InStep, OutStep>(row, out, width, state.deepPick);
}

// Indexed targets from deep sources, through the table of colors.
void indexesFromColors(ConversionState &state, const uint8_t *row, uint8_t *out, uint32_t width,
                       size_t) {
    indexDeepRow(state.source, row, width, state.colorTable.bytes(), state.indexes.data());
    packIndexes(state.indexes.data(), width, state.depth, out);
}

// Indexed targets from indexed sources, through indexMap.
void indexesFromIndexes8(ConversionState &state, const uint8_t *row, uint8_t *out, uint32_t width,
                         size_t) {
    for (uint32_t x = 0; x < width; ++x) out[x] = state.indexMap[row[x]];
}

// Whole bytes through bitBytes, then the pixels of a last partial byte.
void bitsFromBits(ConversionState &state, const uint8_t *row, uint8_t *out, uint32_t width,
                  size_t rowBytes) {
    const uint32_t wholeBytes = width / 8;
    std::memset(out, 0, rowBytes);
    for (uint32_t i = 0; i < wholeBytes; ++i) out[i] = state.bitBytes[row[i]];
    for (uint32_t x = wholeBytes * 8; x < width; ++x)
        putIndex(out, 1, x, state.indexMap[indexAt(row, 1, x)]);
}

void indexesFromPackedIndexes(ConversionState &state, const uint8_t *row, uint8_t *out,
                              uint32_t width, size_t rowBytes) {
    std::memset(out, 0, rowBytes);
    for (uint32_t x = 0; x < width; ++x)
        putIndex(out, state.depth, x, state.indexMap[indexAt(row, state.source.depth, x)]);
}

// The row converter for the planned conversion (and, for 1-bit to 1-bit,
// its byte table).
void chooseRowConverter(ConversionState &state) {
    const PixelLayout &layout = state.source;
    if (state.depth == 24 && layout.depth == 24) {
        state.convertRow = layout.rgbOrder != state.bgr ? copyRow24 : swapRow24;
    } else if (state.depth > 8 && layout.depth <= 8) {
        state.convertRow = layout.depth == 8 ? deepFromIndexes8 : deepFromPackedIndexes;
    } else if (state.depth > 8) {
        if (layout.depth == 24)
            state.convertRow = deepFromDeep<3, 4>;
        else if (state.depth == 24)
            state.convertRow = deepFromDeep<4, 3>;
        else
            state.convertRow = deepFromDeep<4, 4>;
    } else if (state.viaColors) {
        state.convertRow = indexesFromColors;
    } else if (state.depth == 8 && layout.depth == 8) {
        state.convertRow = indexesFromIndexes8;
    } else if (state.depth == 1 && layout.depth == 1) {
        const uint8_t bits[2] = {state.indexMap[0], state.indexMap[1]};
        state.bitBytes = bitMapTable(bits);
        state.convertRow = bitsFromBits;
    } else {
        state.convertRow = indexesFromPackedIndexes;
    }
}

// The request's own faults, before any state: StatusSuccess, or the
// status that ends the preparation.
int32_t checkRequest(BitmapDescriptor &source, int32_t bitsPerPixel) {
    if (source.width < 0 || source.height < 0 ||
        (source.pixels == nullptr && source.width > 0 && source.height > 0)) {
        refuse(source, badSource(bitsPerPixel, "the bitmap has no pixels"));
        return StatusConversionRefused;
    }
    if (!raster::isFileDepth(bitsPerPixel)) return StatusBadBitDepth;
    if (!raster::isFileDepth(source.bitsPerPixel)) {
        refuse(source,
               badSource(bitsPerPixel, "a bitmap of depth " + std::to_string(source.bitsPerPixel) +
                                           " cannot be converted"));
        return StatusConversionRefused;
    }
    return StatusSuccess;
}

// The converted bitmap's description: the source's size and row order in
// the target's depth and color order, its rows in the row buffer.
void describeConverted(const BitmapDescriptor &source, ConversionState &state) {
    BitmapDescriptor &converted = state.converted;
    converted.width = source.width;
    converted.height = source.height;
    converted.bitsPerPixel = state.depth;
    converted.rowOrder = source.rowOrder;
    converted.colorOrder = state.bgr ? ColorOrderBgr : ColorOrderRgb;
    converted.paletteEntryCount = 0;
    converted.hostData = &state;
}

// The census, the plan of the target and the row buffer. May throw
// std::bad_alloc.
int32_t planConversion(BitmapDescriptor &source, ConversionState &state) {
    const auto width = static_cast<uint32_t>(source.width);
    if (conversionNeedsCensus(source, state.depth)) {
        if (state.streamedOwner != nullptr) {
            state.facts = state.streamedOwner->census;
            if (state.facts == nullptr) {
                ConversionRefusal notCounted;
                notCounted.reason = ConversionRefusal::Reason::NotCounted;
                notCounted.depth = state.depth;
                refuse(source, notCounted);
                return StatusConversionRefused;
            }
        } else {
            takeCensus(source, state.census);
            state.facts = &state.census;
        }
    }
    if (state.depth <= 8) {
        int32_t planned = planIndexed(source, state);
        if (planned != StatusSuccess) return planned;
        leaveOutDefaultMap(state);
        if (state.viaColors) state.indexes.assign(width, 0);
    } else if (source.bitsPerPixel <= 8) {
        planDeepFromIndexes(state);
    } else {
        planDeepFromDeep(state);
    }
    if (state.depth == 24 && source.bitsPerPixel == 32 && state.facts != nullptr &&
        state.facts->transparent) {
        refuse(source, transparent(state.depth));
        return StatusConversionRefused;
    }
    chooseRowConverter(state);
    // The row buffer holds the row rounded up to 4 bytes, so the fill byte
    // of an odd row is there too (zero).
    uint64_t rowBytes = *bitmapRowBytes(state.depth, width);
    state.rowBuffer.assign(static_cast<size_t>(std::max<uint64_t>(strideFor(rowBytes), 4)), 0);
    state.converted.rowStride = static_cast<int32_t>(state.rowBuffer.size());
    return StatusSuccess;
}

}  // namespace

bool conversionNeedsCensus(const BitmapDescriptor &source, int32_t depth) {
    const PixelLayout layout = layoutOf(source);
    if (depth == 24) return layout.depth == 32;
    if (depth > 8) return false;
    if (layout.depth > 8) return true;
    // Indexes that fit the target stay as they are, unless the source is
    // deeper than the target (an index may lie past its palette).
    const uint32_t entries =
        layout.entryCount > 0 ? static_cast<uint32_t>(layout.entryCount) : 1u << layout.depth;
    return entries > (1u << depth) || layout.depth > depth;
}

int32_t prepareConversion(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                          int32_t bitsPerPixel, uint32_t *conversionFlags, uint8_t **rowBufferSlot,
                          int32_t, uint32_t, uint32_t, PaletteBlock **paletteBlockSlot) {
    // The slots are cleared first, so that releaseConversion after any
    // failure finds nothing to release.
    if (convertedSlot != nullptr) *convertedSlot = nullptr;
    if (rowBufferSlot != nullptr) *rowBufferSlot = nullptr;
    if (paletteBlockSlot != nullptr) *paletteBlockSlot = nullptr;
    if (source == nullptr || convertedSlot == nullptr || rowBufferSlot == nullptr ||
        paletteBlockSlot == nullptr)
        return StatusNullRequest;
    if (int32_t checked = checkRequest(*source, bitsPerPixel); checked != StatusSuccess)
        return checked;
    auto *owner = static_cast<HostBitmap *>(source->hostData);
    const bool streamed = owner != nullptr && &owner->descriptor == source && owner->streamed();

    std::unique_ptr<ConversionState> state(new (std::nothrow) ConversionState);
    if (!state) return StatusNoMemory;
    state->source = layoutOf(*source);
    state->depth = bitsPerPixel;
    state->bgr = conversionFlags != nullptr && (*conversionFlags & FlagBgrOrder) != 0;
    state->streamedOwner = streamed ? owner : nullptr;
    describeConverted(*source, *state);
    try {
        if (int32_t planned = planConversion(*source, *state); planned != StatusSuccess)
            return planned;
    } catch (const std::bad_alloc &) {
        return StatusNoMemory;
    }

    *rowBufferSlot = state->rowBuffer.data();
    *paletteBlockSlot = &state->paletteBlock;
    *convertedSlot = &state.release()->converted;
    return StatusSuccess;
}

int32_t fetchConvertedRow(BitmapDescriptor *source, BitmapDescriptor *converted, uint8_t *rowBuffer,
                          int32_t rowIndex, int32_t, uint32_t, uint32_t, uint32_t, PaletteBlock *) {
    ConversionState *state = stateOf(converted);
    if (state == nullptr || source == nullptr || rowBuffer == nullptr) return StatusNullRequest;
    if (rowIndex < 0 || rowIndex >= source->height || source->width != converted->width)
        return StatusInvalidFormat;
    const uint8_t *row = sourceRow(*state, *source, rowIndex);
    if (row == nullptr) return StatusReadFailed;
    const auto width = static_cast<uint32_t>(source->width);
    const size_t rowBytes = static_cast<size_t>(*bitmapRowBytes(state->depth, width));
    std::memset(rowBuffer + rowBytes, 0, state->rowBuffer.size() - rowBytes);
    state->convertRow(*state, row, rowBuffer, width, rowBytes);
    return StatusSuccess;
}

int32_t releaseConversion(BitmapDescriptor *, BitmapDescriptor **convertedSlot, uint32_t *,
                          uint8_t **rowBufferSlot, PaletteBlock **paletteBlockSlot) {
    if (convertedSlot != nullptr) {
        delete stateOf(*convertedSlot);
        *convertedSlot = nullptr;
    }
    if (rowBufferSlot != nullptr) *rowBufferSlot = nullptr;
    if (paletteBlockSlot != nullptr) *paletteBlockSlot = nullptr;
    return StatusSuccess;
}

std::string refusalText(const ConversionRefusal &r, const std::string &depthSpelling) {
    const std::string depth = std::to_string(r.depth);
    switch (r.reason) {
    case ConversionRefusal::Reason::TooManyColors: {
        std::string count = r.colors > 256 ? "more than 256" : std::to_string(r.colors);
        return "the picture has " + count + " colors and depth " + depth + " holds " +
               std::to_string(r.capacity) + ": use " + depthSpelling +
               std::to_string(r.depthThatWouldHold) + " or more";
    }
    case ConversionRefusal::Reason::Transparent:
        return std::string("the picture has transparent pixels, which ") +
               (r.depth <= 8 ? "a palette of depth " : "depth ") + depth + " cannot hold: use " +
               depthSpelling + "32";
    case ConversionRefusal::Reason::NotCounted:
        return "the colors of the picture were not counted before the save";
    case ConversionRefusal::Reason::BadSource: return r.what;
    case ConversionRefusal::Reason::None: break;
    }
    return "the conversion to that depth would lose colors";
}

}  // namespace sunras
