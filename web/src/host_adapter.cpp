// The WebAssembly module's use of the shared host code (tools/hostlib).
#include "host_adapter.h"

#include <cstring>
#include <memory>
#include <new>

#include "hostlib/bitmap.h"
#include "hostlib/color_census.h"
#include "hostlib/conversion.h"
#include "hostlib/host_status.h"
#include "hostlib/picture.h"
#include "hostlib/picture_bitmap.h"
#include "hostlib/picture_rows.h"
#include "hostlib/pipeline.h"
#include "hostlib/pixels.h"
#include "hostlib/raster_file.h"
#include "hostlib/status_text.h"
#include "raster/filter.h"

namespace sunras::web {
namespace {

bool fail(Failure &failure, Failure::Kind kind, const std::string &message, int32_t status) {
    failure.kind = kind;
    failure.message = message;
    failure.status = status;
    return false;
}

// The probe, the header the host reads itself and the measure of the pixel
// data; the palette and pad lanes come from a load.
bool describeHeader(const std::string &fileName, Description &d, Failure &failure) {
    std::string error;
    int32_t status = StatusSuccess;
    if (!probeRasterFile(fileName, d.info, error, status))
        return fail(failure, Failure::Kind::Format, error, status);
    if (!readRasterHeader(fileName, d.header, error) ||
        !measurePixelData(fileName, d.extent, error))
        return fail(failure, Failure::Kind::Format, error, StatusSuccess);
    return true;
}

// The claims of a probed file checked before anything of its size is had.
bool checkLoadable(const std::string &fileName, const Description &d, Failure &failure) {
    std::string error;
    if (!checkRasterClaims(fileName, d.info, error))
        return fail(failure, Failure::Kind::Format, error, StatusSuccess);
    if (d.info.width <= 0 || d.info.height <= 0)
        return fail(failure, Failure::Kind::Format, describeEmptyPicture(d.extent), StatusSuccess);
    return true;
}

// RGB samples spread to RGBA, opaque.
void spreadRgb(const uint8_t *rgb, uint32_t width, uint8_t *rgba) {
    for (uint32_t x = 0; x < width; ++x, rgb += 3, rgba += 4) {
        rgba[0] = rgb[0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[2];
        rgba[3] = 255;
    }
}

// One row of the picture's kind as the RGBA pixels of a canvas.
struct RgbaRows {
    RowConverter converter;
    std::vector<uint8_t> samples;

    bool choose(const BitmapDescriptor &bitmap, PictureKind kind) {
        if (!chooseRowConverter(bitmap, kind, converter)) return false;
        if (kind != PictureKind::Rgba) samples.resize(static_cast<size_t>(converter.sampleBytes()));
        return true;
    }
    void turn(const uint8_t *row, uint8_t *rgba) {
        if (converter.kind == PictureKind::Rgba) {
            converter.convert(row, rgba);
            return;
        }
        converter.convert(row, samples.data());
        spreadRgb(samples.data(), converter.width, rgba);
    }
};

// A decode's load: every row turned into RGBA as the filter hands it over
// and handed on. At depth 32 the pad lane (and whether it is alpha) is known
// only after the last row, so those rows are kept as they are and turned and
// handed on at the end.
struct DecodeLoad {
    RowSink sink = nullptr;
    DecodeReport *report = nullptr;
    BitmapDescriptor bitmap{};
    RgbaRows rows;
    std::vector<uint8_t> rgba;            // one row
    std::unique_ptr<uint8_t[]> deepRows;  // a 32-bit picture's rows
    size_t rowBytes = 0;

    int32_t take(const BitmapDescriptor &loaded, const uint8_t *row, int32_t rowIndex) {
        if (rowIndex == 0) {
            bitmap = loaded;
            report->description.paletteEntries = loaded.paletteEntryCount;
            rowBytes = size_t{static_cast<uint32_t>(loaded.width)} * 4;
            if (loaded.bitsPerPixel == 32) {
                deepRows.reset(new (std::nothrow)
                                   uint8_t[rowBytes * static_cast<uint32_t>(loaded.height)]);
                if (!deepRows) return StatusNoMemory;
            } else {
                if (!rows.choose(loaded, PictureKind::Rgb)) return StatusInvalidFormat;
                rgba.resize(rowBytes);
            }
        }
        if (loaded.bitsPerPixel == 32) {
            report->description.pad.feed(row, static_cast<uint32_t>(loaded.width));
            std::memcpy(deepRows.get() + rowBytes * static_cast<uint32_t>(rowIndex), row, rowBytes);
            return StatusSuccess;
        }
        rows.turn(row, rgba.data());
        sink(rowIndex, rgba.data(), static_cast<uint32_t>(rowBytes), loaded.height);
        return StatusSuccess;
    }

    // The 32-bit rows turned by the pad-lane rule, alpha kept where it varies.
    bool finishDeepRows() {
        const PadStatistics &pad = report->description.pad;
        const PadLane lane = pad.lane();
        if (lane == PadLane::Last) bitmap.hostFlags |= HostFlagPadLast;
        if (!rows.choose(bitmap, kindFromPads(pad, lane, true))) return false;
        rgba.resize(rowBytes);
        for (int32_t y = 0; y < bitmap.height; ++y) {
            rows.turn(deepRows.get() + rowBytes * static_cast<uint32_t>(y), rgba.data());
            sink(y, rgba.data(), static_cast<uint32_t>(rowBytes), bitmap.height);
        }
        return true;
    }
};

// The picture that RGBA pixels make, as the tool's encode reads an image
// file: black and white, gray, RGB when every pixel is opaque, else RGBA.
PictureKind kindOfRgba(const uint8_t *rgba, uint64_t pixels) {
    bool opaque = true, gray = true, blackWhite = true;
    for (uint64_t i = 0; i < pixels && opaque; ++i, rgba += 4) {
        opaque = rgba[3] == 255;
        gray = gray && rgba[0] == rgba[1] && rgba[1] == rgba[2];
        blackWhite = blackWhite && gray && (rgba[0] == 0 || rgba[0] == 255);
    }
    if (!opaque) return PictureKind::Rgba;
    return blackWhite ? PictureKind::Bilevel : gray ? PictureKind::Gray : PictureKind::Rgb;
}

// The RGBA picture a save pulls its rows from, each row as the bitmap of
// the picture's kind lays it out.
struct RgbaSource {
    const uint8_t *rgba = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    PictureKind kind = PictureKind::Rgb;
    std::vector<uint8_t> samples;  // one row of the kind's samples

    static const uint8_t *fill(void *context, int32_t rowIndex, uint8_t *row) {
        auto &source = *static_cast<RgbaSource *>(context);
        if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= source.height) return nullptr;
        const uint8_t *in =
            source.rgba + size_t{source.width} * 4 * static_cast<uint32_t>(rowIndex);
        const uint32_t step = samplesPerPixel(source.kind);
        uint8_t *out = source.samples.data();
        if (source.kind == PictureKind::Rgba)
            std::memcpy(out, in, size_t{source.width} * 4);
        else
            for (uint32_t x = 0; x < source.width; ++x, in += 4, out += step)
                std::memcpy(out, in, step);
        bitmapRowFromSamples(source.kind, source.samples.data(), source.width, row);
        return row;
    }
};

}  // namespace

bool describeFile(const std::string &fileName, Description &d, Failure &failure) {
    if (!describeHeader(fileName, d, failure)) return false;
    RasterInspection inspection;
    std::string error;
    if (!inspectRasterFile(fileName, d.extent.fileSize, d.info, inspection, error))
        return fail(failure, Failure::Kind::Format, error, StatusSuccess);
    d.paletteEntries = inspection.paletteEntries;
    d.pad = inspection.pad;
    return true;
}

bool decodeFile(const std::string &fileName, RowSink sink, DecodeReport &report, Failure &failure) {
    try {
        Description &d = report.description;
        if (!describeHeader(fileName, d, failure) || !checkLoadable(fileName, d, failure))
            return false;
        DecodeLoad load{sink, &report, {}, {}, {}, {}, 0};
        int32_t status = streamRasterRows(
            fileName, d.info,
            [&load](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t rowIndex) {
                return load.take(bitmap, row, rowIndex);
            });
        if (status == StatusSuccess && d.info.bitsPerPixel == 32 && !load.finishDeepRows())
            status = StatusInvalidFormat;
        if (status != StatusSuccess)
            return fail(failure,
                        status == StatusNoMemory ? Failure::Kind::Memory : Failure::Kind::Format,
                        loadFailureText(status, d.info), status);
        if (!d.extent.complete()) report.warnings.push_back(describeIncomplete(d.extent));
        return true;
    } catch (const std::bad_alloc &) {
        return fail(failure, Failure::Kind::Memory, "not enough memory to decode it",
                    StatusNoMemory);
    }
}

bool encodeFile(const std::string &fileName, const uint8_t *rgba, uint32_t width, uint32_t height,
                int32_t depth, bool runLength, Failure &failure) {
    try {
        RgbaSource source{rgba, width, height, kindOfRgba(rgba, uint64_t{width} * height), {}};
        source.samples.resize(size_t{width} * 4);
        std::string error;
        HostBitmap bitmap;
        if (!createStreamedBitmap(bitmap, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                  bitmapDepth(source.kind), {RgbaSource::fill, &source}, error))
            return fail(failure, Failure::Kind::Conversion, error, StatusSuccess);
        describeBitmapColors(bitmap.descriptor, source.kind, {});
        if (depth == 0) depth = naturalDepth(source.kind, 0);
        // A save that plans from the colors in use gets them counted first.
        ColorCensus census;
        if (conversionNeedsCensus(bitmap.descriptor, depth)) {
            const PixelLayout layout = layoutOf(bitmap.descriptor);
            for (uint32_t y = 0; y < height; ++y)
                addRowToCensus(
                    census, layout,
                    RgbaSource::fill(&source, static_cast<int32_t>(y), bitmap.descriptor.pixels),
                    width);
            bitmap.census = &census;
        }
        SaveRequest request = saveRequest(fileName.c_str(), bitmap.descriptor, depth, runLength);
        int32_t status = fltSave(&request);
        if (status == StatusSuccess) return true;
        if (status == StatusConversionRefused && bitmap.refusal.refused())
            return fail(failure, Failure::Kind::Conversion, refusalText(bitmap.refusal, "depth "),
                        status);
        return fail(failure, status == StatusNoMemory ? Failure::Kind::Memory : Failure::Kind::Save,
                    "cannot save: " + statusText(status), status);
    } catch (const std::bad_alloc &) {
        return fail(failure, Failure::Kind::Memory, "not enough memory to encode it",
                    StatusNoMemory);
    }
}

}  // namespace sunras::web
