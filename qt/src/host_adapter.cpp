// The Qt plugin's use of the shared host code (tools/hostlib).
#include "host_adapter.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "hostlib/bitmap.h"
#include "hostlib/color_census.h"
#include "hostlib/conversion.h"
#include "hostlib/host_status.h"
#include "hostlib/large_buffer.h"
#include "hostlib/pad_lane.h"
#include "hostlib/picture_bitmap.h"
#include "hostlib/picture_rows.h"
#include "hostlib/pixels.h"
#include "hostlib/raster_file.h"
#include "hostlib/status_text.h"
#include "raster/filter.h"

namespace sunras::qt {
namespace {

// What a file may hold past the pixel data its header needs (the filter
// reads such files; the bytes after the pixels are not looked at).
constexpr uint64_t TrailingMargin = 65536;

uint32_t opaque(const Rgba &color) {
    return 0xFF000000u | (uint32_t{color.red} << 16) | (uint32_t{color.green} << 8) | color.blue;
}

// Whether index i of every 8-bit pixel is gray level i.
bool grayLevels(const IndexColors &colors) {
    for (uint32_t i = 0; i < 256; ++i)
        if (colors.colors[i] != Rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255}) return false;
    return true;
}

// The layout of a depth of 1, 4 or 8 from the palette the filter installed:
// gray levels at depth 8 when each index is its own gray level (a file
// without a color map, which the filter gives the gray ramp, or with that
// ramp as its map: the bytes are the same either way); two colors, both
// black or white, at depth 1; the indexes with their colors otherwise.
void settleIndexedLayout(const BitmapDescriptor &bitmap, RasterPlan &plan) {
    const IndexColors colors = indexColorsOf(layoutOf(bitmap));
    plan.colors.clear();
    if (bitmap.bitsPerPixel == 8 && grayLevels(colors)) {
        plan.layout = RowLayout::Gray;
        plan.settled = true;
        return;
    }
    const bool blackOrWhite = (colors.classBits[0] & colors.classBits[1] & 1u) != 0;
    plan.layout = bitmap.bitsPerPixel == 1 && blackOrWhite ? RowLayout::Mono : RowLayout::Indexed;
    for (uint32_t i = 0; i < colors.indexCount; ++i)
        plan.colors.push_back(opaque(colors.colors[i]));
    plan.settled = true;
}

// Turns the filter's rows into rows of the plan's layout, chosen at the
// first row (the bitmap's palette and color order are set by then).
struct RowTurner {
    RasterPlan *plan = nullptr;
    RowConverter converter;
    uint32_t width = 0;

    void choose(const BitmapDescriptor &bitmap) {
        width = static_cast<uint32_t>(bitmap.width);
        if (bitmap.bitsPerPixel <= 8) {
            settleIndexedLayout(bitmap, *plan);
        } else if (bitmap.bitsPerPixel == 24) {
            chooseRowConverter(bitmap, PictureKind::Rgb, converter);
        } else {
            // Samples come red, green, blue, alpha; from a layout of the
            // other color order they come blue, green, red, alpha: the
            // bytes of 0xAARRGGBB words in memory.
            BitmapDescriptor swapped = bitmap;
            swapped.colorOrder = bitmap.colorOrder == ColorOrderRgb ? ColorOrderBgr : ColorOrderRgb;
            if (plan->padLast) swapped.hostFlags |= HostFlagPadLast;
            chooseRowConverter(swapped, PictureKind::Rgba, converter);
        }
    }

    void turn(const BitmapDescriptor &bitmap, const uint8_t *in, uint8_t *out) const {
        switch (plan->layout) {
        case RowLayout::Mono: std::memcpy(out, in, (width + 7) / 8); break;
        case RowLayout::Gray: std::memcpy(out, in, width); break;
        case RowLayout::Indexed:
            if (bitmap.bitsPerPixel == 8) {
                std::memcpy(out, in, width);
                break;
            }
            for (uint32_t x = 0; x < width; ++x)
                out[x] = static_cast<uint8_t>(indexAt(in, bitmap.bitsPerPixel, x));
            break;
        case RowLayout::Rgb:
        case RowLayout::Argb: converter.convert(in, out); break;
        case RowLayout::Xrgb:
            converter.convert(in, out);
            for (uint32_t x = 0; x < width; ++x) out[4 * x + 3] = 0xFF;
            break;
        }
    }
};

// Row rowIndex of a SaveSource in its bitmap's layout.
const uint8_t *sourceRow(void *context, int32_t rowIndex, uint8_t *row) {
    const auto &source = *static_cast<const SaveSource *>(context);
    if (rowIndex < 0 || rowIndex >= source.height) return nullptr;
    const uint8_t *given = source.rowAt(rowIndex);
    if (given == nullptr || !source.invert) return given;
    const size_t bytes = (static_cast<size_t>(source.width) + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~given[i]);
    return row;
}

int32_t depthOf(const SaveSource &source) {
    switch (source.kind) {
    case SaveSource::Kind::Bilevel: return 1;
    case SaveSource::Kind::Palette: return source.paletteDepth;
    case SaveSource::Kind::Gray: return 8;
    case SaveSource::Kind::Rgb: return 24;
    case SaveSource::Kind::Argb: return 32;
    }
    return 24;
}

void describeColors(const SaveSource &source, BitmapDescriptor &bitmap) {
    switch (source.kind) {
    case SaveSource::Kind::Bilevel: describeBitmapColors(bitmap, PictureKind::Bilevel, {}); break;
    case SaveSource::Kind::Palette: {
        std::vector<Rgb> palette;
        for (uint32_t c : source.palette)
            palette.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
        describeBitmapColors(bitmap, PictureKind::Palette, palette);
        break;
    }
    case SaveSource::Kind::Gray: describeBitmapColors(bitmap, PictureKind::Gray, {}); break;
    case SaveSource::Kind::Rgb: describeBitmapColors(bitmap, PictureKind::Rgb, {}); break;
    case SaveSource::Kind::Argb:
        // 0xAARRGGBB words in memory: blue, green, red, then alpha as the pad.
        bitmap.colorOrder = ColorOrderBgr;
        bitmap.hostFlags |= HostFlagPadLast;
        break;
    }
}

}  // namespace

uint8_t *allocatePixels(uint64_t size) {
    if (size > SIZE_MAX) return nullptr;
    auto *pixels = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (pixels != nullptr) adviseHugePages(pixels, static_cast<size_t>(size));
    return pixels;
}

void freePixels(void *pixels) { delete[] static_cast<uint8_t *>(pixels); }

uint64_t layoutRowBytes(RowLayout layout, uint32_t width) {
    switch (layout) {
    case RowLayout::Mono: return (uint64_t{width} + 7) / 8;
    case RowLayout::Indexed:
    case RowLayout::Gray: return width;
    case RowLayout::Rgb: return uint64_t{width} * 3;
    default: return uint64_t{width} * 4;
    }
}

RowLayout layoutFromHeader(const RasterHeaderFields &header) {
    if (header.depth == 1) return RowLayout::Mono;
    if (header.depth == 24) return RowLayout::Rgb;
    if (header.depth == 32) return RowLayout::Argb;
    return RowLayout::Indexed;
}

uint64_t largestFileFor(const RasterHeaderFields &header) {
    // A row takes its bytes and a fill byte; a run-length stream takes at
    // most two bytes for each byte it decodes to (an escape byte written as
    // a pair).
    const uint64_t row =
        bitmapRowBytes(static_cast<int32_t>(header.depth), header.width).value_or(0) + 1;
    return 32 + uint64_t{header.mapLength} + 2 * row * header.height + TrailingMargin;
}

bool planRaster(const std::string &fileName, RasterPlan &plan, std::string &error) {
    if (!probeRasterFile(fileName, plan.info, error)) return false;
    if (!checkRasterClaims(fileName, plan.info, error)) return false;
    if (plan.info.width <= 0 || plan.info.height <= 0) {
        PixelDataExtent empty;
        empty.width = plan.info.width;
        empty.height = plan.info.height;
        error = describeEmptyPicture(empty);
        return false;
    }
    switch (plan.info.bitsPerPixel) {
    case 24:
        plan.layout = RowLayout::Rgb;
        plan.settled = true;
        return true;
    case 32: {
        // The pad lane, and whether it holds alpha, take every row.
        RasterInspection inspection;
        if (!inspectRasterFile(fileName, plan.info, inspection, error)) return false;
        const PadLane lane = inspection.pad.lane();
        plan.padLast = lane == PadLane::Last;
        plan.layout = kindFromPads(inspection.pad, lane, true) == PictureKind::Rgba
                          ? RowLayout::Argb
                          : RowLayout::Xrgb;
        plan.settled = true;
        return true;
    }
    default: return true;  // settled by the palette, at the first row
    }
}

bool settleLayout(const std::string &fileName, RasterPlan &plan, std::string &error) {
    if (plan.info.bitsPerPixel > 8 || plan.settled) return true;
    // The palette is installed before the first row.
    int32_t status = streamRasterRows(
        fileName, plan.info, [&plan](const BitmapDescriptor &bitmap, const uint8_t *, int32_t) {
            settleIndexedLayout(bitmap, plan);
            return StatusSeenEnough;
        });
    if (status == StatusSeenEnough) return true;
    error = loadFailureText(status, plan.info);
    return false;
}

bool readRaster(const std::string &fileName, RasterPlan &plan,
                const std::function<uint8_t *(int32_t rowIndex)> &rowAt, PixelDataExtent &extent,
                std::string &error) {
    RowTurner turner;
    turner.plan = &plan;
    bool chosen = false;
    int32_t status = streamRasterRows(
        fileName, plan.info,
        [&](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t rowIndex) -> int32_t {
            if (!chosen) turner.choose(bitmap);
            chosen = true;
            uint8_t *out = rowAt(rowIndex);
            if (out == nullptr) return StatusNoMemory;
            turner.turn(bitmap, row, out);
            return StatusSuccess;
        });
    if (status != StatusSuccess) {
        error = loadFailureText(status, plan.info);
        return false;
    }
    return measurePixelData(fileName, extent, error);
}

bool saveRaster(const SaveSource &source, int32_t depth, bool runLength,
                const std::string &fileName, std::string &error) {
    try {
        HostBitmap bitmap;
        if (!createStreamedBitmap(bitmap, source.width, source.height, depthOf(source),
                                  {sourceRow, const_cast<SaveSource *>(&source)}, error))
            return false;
        describeColors(source, bitmap.descriptor);
        // A save that plans from the colors in use gets them counted first.
        ColorCensus census;
        if (conversionNeedsCensus(bitmap.descriptor, depth)) {
            const PixelLayout layout = layoutOf(bitmap.descriptor);
            for (int32_t y = 0; y < source.height; ++y) {
                const uint8_t *row =
                    sourceRow(const_cast<SaveSource *>(&source), y, bitmap.descriptor.pixels);
                if (row == nullptr) {
                    error = "cannot read row " + std::to_string(y) + " of the picture";
                    return false;
                }
                addRowToCensus(census, layout, row, static_cast<uint32_t>(source.width));
            }
            bitmap.census = &census;
        }
        SaveRequest request = saveRequest(fileName.c_str(), bitmap.descriptor, depth, runLength);
        const int32_t status = fltSave(&request);
        if (status == StatusSuccess) return true;
        error = status == StatusConversionRefused && bitmap.refusal.refused()
                    ? refusalText(bitmap.refusal, "depth ")
                    : "cannot save: " + statusText(status);
        return false;
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
}

}  // namespace sunras::qt
