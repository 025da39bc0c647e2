// The conversion services: a converted view of a host bitmap, row by row.
#include "conversion.h"

#include "rgb_swap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "pixels.h"
#include "raster/row_bytes.h"
#include "status_text.h"

namespace sunras {
namespace {

// The state of one conversion, from prepareConversion to releaseConversion.
struct ConversionState {
    // The descriptor the caller gets, and also the handle of the conversion: its hostData points
    // back to this state, and stateOf checks that its address is this member. The state therefore
    // has to stay where it was allocated until releaseConversion.
    BitmapDescriptor converted{};
    // Its data pointer is handed out by prepareConversion, so it must not be resized afterwards.
    // fetchConvertedRow clears this many bytes of the buffer it is given, which must be at least
    // as large.
    std::vector<uint8_t> rowBuffer;
    PaletteBlock paletteBlock{};
    // Taken once in prepareConversion. Rows are later read through it, so the source must keep its
    // depth and color order until the release.
    PixelLayout source;
    int32_t depth = 0;
    bool bgr = true;
    // Indexed targets: the target index of each source index (indexed
    // sources) or of each color (deep sources), keyed red << 16 | green << 8 | blue.
    bool viaColors = false;
    std::array<uint8_t, 256> indexMap{};
    std::map<uint32_t, uint8_t> colorIndex;
};

// Alpha is left out, so colors that differ only in alpha share a key. Red 255, green 128, blue 0
// gives 0xFF8000.
uint32_t colorKey(const Rgba &c) {
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | uint32_t{c.blue};
}

// Both factors are widened before the product, since a large bitmap passes 32 bits: 40000 rows of
// 120000 bytes are 4.8 billion. Rows count in memory order, whatever rowOrder says.
const uint8_t *sourceRow(const BitmapDescriptor &source, int32_t index) {
    return source.pixels + static_cast<size_t>(index) * static_cast<size_t>(source.rowStride);
}

// Leaves the reason on the HostBitmap that owns the descriptor, where convertBitmap picks it up.
// Without hostData the caller has only the status code.
void refuse(BitmapDescriptor &source, const std::string &why) {
    if (source.hostData != nullptr) static_cast<HostBitmap *>(source.hostData)->refusal = why;
}

// The smallest suggested depth that holds this many colors: 16 gives 4, 17 gives 8, and 257 gives
// 24.
std::string depthFor(size_t colors) {
    if (colors <= 2) return "1";
    if (colors <= 16) return "4";
    if (colors <= 256) return "8";
    return "24";
}

// Only 32-bit pixels carry alpha here. The scan ends at the first pixel that is not fully opaque,
// so an opaque picture is read whole.
bool hasTransparency(const BitmapDescriptor &source, const PixelLayout &layout) {
    if (layout.depth != 32) return false;
    for (int32_t y = 0; y < source.height; ++y) {
        const uint8_t *row = sourceRow(source, y);
        for (uint32_t x = 0; x < static_cast<uint32_t>(source.width); ++x)
            if (deepColor(layout, row, x).alpha != 255) return true;
    }
    return false;
}

// The palette a target of `capacity` entries gets for the colors a picture
// uses: white and black in the raster files' own order when those are all
// there is, otherwise the colors in ascending order.
std::vector<uint32_t> paletteOrder(const std::map<uint32_t, uint8_t> &colors) {
    std::vector<uint32_t> keys;
    // The map yields its keys sorted and without duplicates, which gives the ascending order.
    for (const auto &[key, unused] : colors) keys.push_back(key);
    bool bilevel = std::all_of(keys.begin(), keys.end(),
                               [](uint32_t k) { return k == 0 || k == 0xFFFFFF; });
    // Ascending order puts black (0) before white (0xFFFFFF); the swap makes white index 0 and
    // black index 1. The size test is needed because all_of also holds for one color or none.
    if (bilevel && keys.size() == 2) std::swap(keys[0], keys[1]);
    return keys;
}

// Unpacks the key from its low byte up, so blue comes first: 0xFF8000 becomes 0, 128, 255, 0. Both
// palettes are written here so that they stay equal.
void setEntry(ConversionState &state, uint32_t i, uint32_t key) {
    PaletteEntry entry{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                       static_cast<uint8_t>(key >> 16), 0};
    state.paletteBlock.entries[i] = entry;
    state.converted.palette[i] = entry;
}

// Plans an indexed target; false, with the reason given to the source,
// when the picture has more colors than the target depth holds.
bool planIndexed(BitmapDescriptor &source, ConversionState &state) {
    const PixelLayout &layout = state.source;
    // Depth 1 gives 2 entries, depth 4 gives 16 and depth 8 gives 256.
    uint32_t capacity = 1u << state.depth;
    const auto width = static_cast<uint32_t>(source.width);

    if (layout.depth <= 8) {
        std::array<bool, 256> used{};
        uint32_t highest = 0;
        for (int32_t y = 0; y < source.height; ++y) {
            const uint8_t *row = sourceRow(source, y);
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t index = indexAt(row, layout.depth, x);
                used[index] = true;
                highest = std::max(highest, index);
            }
        }
        // The source's own palette (or gray ramp) fits: indexes stay.
        uint32_t entries = layout.entryCount > 0 ? static_cast<uint32_t>(layout.entryCount)
                                                 : 1u << layout.depth;
        // Both tests count. A palette of 16 entries fits depth 4, but a stray pixel of index 20
        // does not fit in four bits and sends the picture to the reduced palette below.
        if (entries <= capacity && highest < capacity) {
            for (uint32_t i = 0; i < 256; ++i) state.indexMap[i] = static_cast<uint8_t>(i);
            for (uint32_t i = 0; i < entries; ++i) {
                Rgba c = indexColor(layout, i);
                setEntry(state, i, colorKey(c));
            }
            state.converted.paletteEntryCount = static_cast<int32_t>(entries);
            return true;
        }
        // Otherwise a palette of the colors in use.
        std::map<uint32_t, uint8_t> colors;
        // Used entries of equal color merge into one key, so a 256-entry source whose pixels show
        // ten distinct colors still fits depth 4.
        for (uint32_t i = 0; i < 256; ++i)
            if (used[i]) colors[colorKey(indexColor(layout, i))] = 0;
        if (colors.size() > capacity) {
            refuse(source, "the picture has " + std::to_string(colors.size()) +
                               " colors and depth " + std::to_string(state.depth) +
                               " holds " + std::to_string(capacity) + ": use --depth " +
                               depthFor(colors.size()) + " or more");
            return false;
        }
        std::vector<uint32_t> order = paletteOrder(colors);
        for (uint32_t i = 0; i < order.size(); ++i) {
            colors[order[i]] = static_cast<uint8_t>(i);
            setEntry(state, i, order[i]);
        }
        // Goes from old index to color to new index. If index 3 is black and 7 is white and no
        // others are used, the order is white, black, so indexMap[7] is 0 and indexMap[3] is 1.
        // Unused indexes stay 0.
        for (uint32_t i = 0; i < 256; ++i)
            if (used[i]) state.indexMap[i] = colors[colorKey(indexColor(layout, i))];
        state.converted.paletteEntryCount = static_cast<int32_t>(order.size());
        return true;
    }

    // A deep source: a palette of its colors, if they are few enough.
    if (hasTransparency(source, layout)) {
        // colorKey drops alpha, so without this refusal transparent pixels would silently turn
        // opaque.
        refuse(source, "the picture has transparent pixels, which a palette of depth " +
                           std::to_string(state.depth) + " cannot hold: use --depth 32");
        return false;
    }
    // Collected straight into the state, because fetchConvertedRow looks each pixel's color up in
    // this same map.
    std::map<uint32_t, uint8_t> &colors = state.colorIndex;
    // Counting stops at the 257th color, which already rules out every indexed depth. That is why
    // the message below can only say "more than 256".
    for (int32_t y = 0; y < source.height && colors.size() <= 256; ++y) {
        const uint8_t *row = sourceRow(source, y);
        for (uint32_t x = 0; x < width && colors.size() <= 256; ++x)
            colors[colorKey(deepColor(layout, row, x))] = 0;
    }
    if (colors.size() > capacity) {
        std::string count = colors.size() > 256 ? "more than 256" : std::to_string(colors.size());
        refuse(source, "the picture has " + count + " colors and depth " +
                           std::to_string(state.depth) + " holds " + std::to_string(capacity) +
                           ": use --depth " + depthFor(colors.size()) + " or more");
        return false;
    }
    std::vector<uint32_t> order = paletteOrder(colors);
    for (uint32_t i = 0; i < order.size(); ++i) {
        colors[order[i]] = static_cast<uint8_t>(i);
        setEntry(state, i, order[i]);
    }
    state.converted.paletteEntryCount = static_cast<int32_t>(order.size());
    // Tells fetchConvertedRow to go through colorIndex; indexMap stays unused for deep sources.
    state.viaColors = true;
    return true;
}

// Finds the state behind a descriptor made by prepareConversion. A copy of that descriptor has
// another address and gives null, as does a null pointer or empty hostData.
ConversionState *stateOf(const BitmapDescriptor *converted) {
    if (converted == nullptr || converted->hostData == nullptr) return nullptr;
    auto *state = static_cast<ConversionState *>(converted->hostData);
    return &state->converted == converted ? state : nullptr;
}

// A 32-bit pixel is alpha first, then the three colors; a 24-bit one is the colors alone. Opaque
// red 255, green 128, blue 0 in blue-first order at depth 32 is written as 255, 0, 128, 255.
// Sources without alpha get 255.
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

}  // namespace

int32_t prepareConversion(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                          int32_t bitsPerPixel, uint32_t *conversionFlags,
                          uint8_t **rowBufferSlot, int32_t, uint32_t, uint32_t,
                          PaletteBlock **paletteBlockSlot) {
    // The slots are cleared first, so that releaseConversion after any
    // failure finds nothing to release.
    if (convertedSlot != nullptr) *convertedSlot = nullptr;
    if (rowBufferSlot != nullptr) *rowBufferSlot = nullptr;
    if (paletteBlockSlot != nullptr) *paletteBlockSlot = nullptr;
    if (source == nullptr || convertedSlot == nullptr || rowBufferSlot == nullptr ||
        paletteBlockSlot == nullptr)
        return StatusNullRequest;
    // A bitmap of zero width or height may come without pixels, since none would be read.
    if (source->width < 0 || source->height < 0 ||
        (source->pixels == nullptr && source->width > 0 && source->height > 0)) {
        refuse(*source, "the bitmap has no pixels");
        return StatusConversionRefused;
    }
    if (!raster::isFileDepth(bitsPerPixel)) return StatusBadBitDepth;
    if (!raster::isFileDepth(source->bitsPerPixel)) {
        refuse(*source, "a bitmap of depth " + std::to_string(source->bitsPerPixel) +
                            " cannot be converted");
        return StatusConversionRefused;
    }

    // The unique_ptr frees the state on each early return below. The nothrow form turns a failed
    // allocation into a status instead of an exception.
    std::unique_ptr<ConversionState> state(new (std::nothrow) ConversionState);
    if (!state) return StatusNoMemory;
    state->source = layoutOf(*source);
    state->depth = bitsPerPixel;
    // Without flags the target is red first.
    state->bgr = conversionFlags != nullptr && (*conversionFlags & FlagBgrOrder) != 0;

    BitmapDescriptor &converted = state->converted;
    converted.width = source->width;
    converted.height = source->height;
    converted.bitsPerPixel = bitsPerPixel;
    converted.rowOrder = source->rowOrder;
    converted.colorOrder = state->bgr ? ColorOrderBgr : ColorOrderRgb;
    converted.paletteEntryCount = 0;
    converted.hostData = state.get();

    // Needs the layout and depth set above, and fills in the palette and index tables that the row
    // calls use.
    if (bitsPerPixel <= 8 && !planIndexed(*source, *state)) return StatusConversionRefused;
    if (bitsPerPixel > 8 && source->bitsPerPixel == 32 && bitsPerPixel == 24 &&
        hasTransparency(*source, state->source)) {
        refuse(*source, "the picture has transparent pixels, which depth 24 cannot hold: "
                        "use --depth 32");
        return StatusConversionRefused;
    }

    // The row buffer holds the row rounded up to 4 bytes, so the fill byte
    // of an odd row is there too (zero).
    uint64_t rowBytes = *bitmapRowBytes(bitsPerPixel, static_cast<uint64_t>(source->width));
    try {
        // Five pixels at 24 bits are 15 bytes and get a buffer of 16. The minimum of 4 gives a
        // bitmap of zero width a real buffer to point to.
        state->rowBuffer.assign(static_cast<size_t>(std::max<uint64_t>(strideFor(rowBytes), 4)), 0);
    } catch (const std::bad_alloc &) {
        return StatusNoMemory;
    }
    converted.rowStride = static_cast<int32_t>(state->rowBuffer.size());

    *rowBufferSlot = state->rowBuffer.data();
    *paletteBlockSlot = &state->paletteBlock;
    *convertedSlot = &state.release()->converted;
    // The slots were filled only after the last step that can fail. The state now belongs to the
    // caller, who must hand it to releaseConversion.
    return StatusSuccess;
}

// Converts one row without changing the state, so rows can be asked for in any order and more than
// once. The branches run from whole-row shortcuts to pixel-by-pixel conversion.
int32_t fetchConvertedRow(BitmapDescriptor *source, BitmapDescriptor *converted,
                          uint8_t *rowBuffer, int32_t rowIndex, int32_t, uint32_t, uint32_t,
                          uint32_t, PaletteBlock *) {
    ConversionState *state = stateOf(converted);
    if (state == nullptr || source == nullptr || rowBuffer == nullptr) return StatusNullRequest;
    // The row buffer was sized for the prepared width, so a source of another width is turned
    // down.
    if (rowIndex < 0 || rowIndex >= source->height || source->width != converted->width)
        return StatusInvalidFormat;
    // Clears the whole padded row, so the fill bytes after the last pixel are zero whichever
    // branch writes it.
    std::memset(rowBuffer, 0, state->rowBuffer.size());
    const uint8_t *row = sourceRow(*source, rowIndex);
    const PixelLayout &layout = state->source;
    const auto width = static_cast<uint32_t>(source->width);
    if (state->depth == 24 && layout.depth == 24) {
        // Three bytes a pixel both ways: as they stand when the orders
        // agree, red and blue swapped when they differ.
        if (layout.rgbOrder != state->bgr) {
            // One flag means red first and the other blue first, so unequal flags mean equal byte
            // orders.
            std::memcpy(rowBuffer, row, size_t{width} * 3);
        } else {
            swapRedBlue(row, rowBuffer, width);
        }
    } else if (state->depth > 8) {
        for (uint32_t x = 0; x < width; ++x) putDeep(rowBuffer, *state, x, colorAt(layout, row, x));
    } else if (!state->viaColors && state->depth == 8 && layout.depth == 8) {
        for (uint32_t x = 0; x < width; ++x) rowBuffer[x] = state->indexMap[row[x]];
    } else if (!state->viaColors && state->depth == 1 && layout.depth == 1) {
        // Whole bytes through a table of the 256 bytes, then the pixels of
        // a last partial byte.
        std::array<uint8_t, 256> bytes{};
        // Pixel x of a byte is bit 7 - x. If indexMap swaps 0 and 1, the byte 0xA0 maps to 0x5F.
        for (uint32_t b = 0; b < 256; ++b)
            for (uint32_t x = 0; x < 8; ++x)
                bytes[b] = static_cast<uint8_t>(bytes[b] | ((state->indexMap[(b >> (7 - x)) & 1] & 1u) << (7 - x)));
        const uint32_t wholeBytes = width / 8;
        for (uint32_t i = 0; i < wholeBytes; ++i) rowBuffer[i] = bytes[row[i]];
        // At width 13 one byte goes through the table and pixels 8 to 12 are set singly, leaving
        // the unused bits of the last byte at zero.
        for (uint32_t x = wholeBytes * 8; x < width; ++x)
            putIndex(rowBuffer, 1, x, state->indexMap[indexAt(row, 1, x)]);
    } else if (state->viaColors) {
        for (uint32_t x = 0; x < width; ++x) {
            auto found = state->colorIndex.find(colorKey(deepColor(layout, row, x)));
            // A color that was not there when the palette was planned, as when the pixels changed
            // since, becomes index 0.
            putIndex(rowBuffer, state->depth, x, found == state->colorIndex.end() ? 0 : found->second);
        }
    } else {
        for (uint32_t x = 0; x < width; ++x)
            putIndex(rowBuffer, state->depth, x, state->indexMap[indexAt(row, layout.depth, x)]);
    }
    return StatusSuccess;
}

// Deletes the state, and with it the row buffer and palette block, which are its members; their
// slots are only cleared. With the slots null, as after a failed prepareConversion or an earlier
// release, nothing is deleted.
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

// Runs a whole conversion into target: prepare, fetch each row, release. On failure error holds
// the reason.
int32_t convertBitmap(BitmapDescriptor &source, int32_t depth, bool bgr, HostBitmap &target,
                      std::string &error) {
    uint32_t flags = bgr ? uint32_t{FlagBgrOrder} : 0u;
    BitmapDescriptor *converted = nullptr;
    uint8_t *rowBuffer = nullptr;
    PaletteBlock *paletteBlock = nullptr;
    int32_t status = prepareConversion(&source, &converted, depth, &flags, &rowBuffer, 1, 0, 0,
                                       &paletteBlock);
    if (status >= 1) {
        // Any status from 1 up counts as success and is folded into one value, which the row loop
        // then compares against.
        status = StatusSuccess;
        if (!createBitmap(target, converted->width, converted->height, depth, error)) {
            status = StatusNoMemory;
        } else {
            BitmapDescriptor &d = target.descriptor;
            // createBitmap was given only the size and depth, so the orders and the palette are
            // carried over here.
            d.rowOrder = converted->rowOrder;
            d.colorOrder = converted->colorOrder;
            d.paletteEntryCount = converted->paletteEntryCount;
            std::memcpy(d.palette, converted->palette, sizeof d.palette);
            // Stops at the first row that fails; the rows copied before it stay in target.
            for (int32_t y = 0; y < d.height && status == StatusSuccess; ++y) {
                status = fetchConvertedRow(&source, converted, rowBuffer, y, 1, flags, 0, 0,
                                           paletteBlock);
                if (status == StatusSuccess)
                    std::memcpy(target.row(y), rowBuffer, static_cast<size_t>(d.rowStride));
            }
            if (status != StatusSuccess) error = statusText(status);
        }
    } else {
        // The refusal text names the colors or depth at fault, so it is preferred to the general
        // text of the status.
        auto *owner = static_cast<HostBitmap *>(source.hostData);
        error = owner != nullptr && !owner->refusal.empty() ? owner->refusal : statusText(status);
    }
    // Reached on success and failure alike, so the state is freed on both paths.
    releaseConversion(&source, &converted, &flags, &rowBuffer, &paletteBlock);
    return status;
}

}  // namespace sunras
