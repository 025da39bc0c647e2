// The gdk-pixbuf loader's use of the shared host code (tools/hostlib).
#include "host_pipeline.h"

#include <new>

#include "hostlib/color_census.h"
#include "hostlib/completeness.h"
#include "hostlib/conversion.h"
#include "hostlib/host_status.h"
#include "hostlib/large_buffer.h"
#include "hostlib/pad_lane.h"
#include "hostlib/picture_bitmap.h"
#include "hostlib/pipeline.h"
#include "hostlib/picture_rows.h"
#include "raster/filter.h"
#include "raster/row_bytes.h"
#include "hostlib/raster_file.h"
#include "hostlib/raster_header.h"
#include "hostlib/status_text.h"

namespace sunras::pixbuf {
namespace {

// The line callback's status when the sink refused the picture or a row;
// the sink has said why.
constexpr int32_t StatusSinkRefused = -1200;

// Room after what a header's rows need: a file's trailing bytes up to this
// much are kept, in case a reader of them wants to see them.
constexpr uint64_t InputMargin = 65536;

// Translates between the loader's own types and the host pipeline, for reading and for saving.
// readRaster opens and measures the file, asks the target whether the picture fits, then lets
// decodeRaster drive a TargetSink, which passes each row on to the target's place and done.
// writeRaster wraps the samples as a row source for RasterSave. Both turn pipeline failures and
// std::bad_alloc into a Failure, and a false return means that it has been filled.
bool fail(Failure &failure, Failure::Kind kind, const std::string &message) {
    failure.kind = kind;
    failure.message = message;
    return false;
}

Failure::Kind kindOfStatus(int32_t status) {
    switch (status) {
    case StatusNoMemory: return Failure::Kind::NoMemory;
    case StatusInvalidFormat: return Failure::Kind::UnknownType;
    default: return Failure::Kind::Corrupt;
    }
}

// The probe, the claims of the header and the completeness of the data:
// everything known before a row is read.
bool describeFile(const std::string &fileName, FileInfoRecord &info, RasterShape &shape,
                  PixelDataExtent &extent, Failure &failure) {
    std::string error;
    int32_t status = StatusSuccess;
    if (!probeRasterFile(fileName, info, error, status))
        return fail(
            failure,
            status == StatusInvalidFormat ? Failure::Kind::UnknownType : Failure::Kind::Corrupt,
            error);
    if (!raster::isFileDepth(info.bitsPerPixel)) {
        // Which depths there are; 16, a depth of host bitmaps, in the load's words.
        if (checkRasterClaims(fileName, info, error))
            error = loadFailureText(StatusInvalidFormat, info);
        return fail(failure, Failure::Kind::UnknownType, error);
    }
    if (!measurePixelData(fileName, extent, error))
        return fail(failure, Failure::Kind::Corrupt, error);
    if (info.width <= 0 || info.height <= 0)
        return fail(failure, Failure::Kind::Corrupt, describeEmptyPicture(extent));
    if (!checkRasterClaims(fileName, info, error))
        return fail(failure, Failure::Kind::Corrupt, error);
    shape.width = info.width;
    shape.height = info.height;
    shape.depth = info.bitsPerPixel;
    shape.type = extent.type;
    shape.alpha = info.bitsPerPixel == 32;
    shape.presentRows = extent.complete() ? info.height : extent.endRow;
    return true;
}

// The pad lanes of every row of a 32-bit file: which lane is the pad, and
// whether it varies (then it is alpha).
int32_t surveyPadLanes(const std::string &fileName, FileInfoRecord &info, PadStatistics &pads) {
    return streamRasterRows(fileName, info,
                            [&pads](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t) {
                                pads.feed(row, static_cast<uint32_t>(bitmap.width));
                                return int32_t{StatusSuccess};
                            });
}

// The rows of the file turned into samples of the kind and handed to the
// sink.
int32_t deliverRows(const std::string &fileName, FileInfoRecord &info, const RowSink &sink,
                    RasterShape &shape, const PadStatistics &pads, Failure &failure) {
    RowConverter converter;
    return streamRasterRows(
        fileName, info,
        [&](const BitmapDescriptor &loaded, const uint8_t *row, int32_t y) -> int32_t {
            if (y == 0) {
                // The palette and the color order are set before the first row.
                BitmapDescriptor bitmap = loaded;
                PictureKind kind = PictureKind::Rgb;
                if (bitmap.bitsPerPixel == 32) {
                    const PadLane lane = pads.lane();
                    if (lane == PadLane::Last) bitmap.hostFlags |= HostFlagPadLast;
                    kind = kindFromPads(pads, lane, true);
                }
                if (!chooseRowConverter(bitmap, kind, converter)) {
                    fail(failure, Failure::Kind::UnknownType,
                         loadFailureText(StatusInvalidFormat, info));
                    return StatusSinkRefused;
                }
                shape.alpha = kind == PictureKind::Rgba;
                if (!sink.start(shape, failure)) return StatusSinkRefused;
            }
            uint8_t *samples = sink.place(y);
            if (samples == nullptr) return StatusSinkRefused;
            converter.convert(row, samples);
            sink.done(y);
            return StatusSuccess;
        });
}

}  // namespace

bool readRaster(const std::string &fileName, const RowSink &sink, Failure &failure) {
    try {
        FileInfoRecord info{};
        RasterShape shape;
        PixelDataExtent extent;
        if (!describeFile(fileName, info, shape, extent, failure)) return false;
        if (!sink.fits(shape, failure)) return false;
        PadStatistics pads;
        int32_t status = StatusSuccess;
        if (info.bitsPerPixel == 32) status = surveyPadLanes(fileName, info, pads);
        if (status == StatusSuccess)
            status = deliverRows(fileName, info, sink, shape, pads, failure);
        if (status == StatusSinkRefused) return false;
        if (status != StatusSuccess)
            return fail(failure, kindOfStatus(status), loadFailureText(status, info));
        if (!extent.complete())
            return fail(failure, Failure::Kind::Corrupt,
                        "the file ends early: " + describeIncomplete(extent));
        return true;
    } catch (const std::bad_alloc &) {
        return fail(failure, Failure::Kind::NoMemory, "not enough memory to load the picture");
    }
}

void offerHugePages(void *block, size_t size) { adviseHugePages(block, size); }

InputBound inputBound(const uint8_t *bytes, uint64_t count) {
    InputBound bound;
    static constexpr uint8_t magic[4] = {0x59, 0xA6, 0x6A, 0x95};
    for (uint64_t i = 0; i < count && i < sizeof magic; ++i)
        if (bytes[i] != magic[i]) {
            bound.known = true;
            return bound;
        }
    if (count < HeaderBytes) return bound;
    std::optional<RasterHeaderFields> header = parseRasterHeader(bytes, count);
    bound.known = true;
    if (!header) return bound;
    bound.raster = true;
    bound.width = static_cast<int32_t>(header->width);
    bound.height = static_cast<int32_t>(header->height);
    uint64_t data = 0;
    if (std::optional<uint64_t> row =
            raster::paddedRowBytes(static_cast<int32_t>(header->depth), header->width))
        data = *row * header->height * (header->type == 2 ? 2 : 1);
    bound.bytes = HeaderBytes + header->mapLength + data + InputMargin;
    return bound;
}

namespace {

// Row rowIndex of a SamplesView in its bitmap's layout: the samples
// themselves for RGB, laid out in row (alpha first) for RGBA.
const uint8_t *viewRow(void *context, int32_t rowIndex, uint8_t *row) {
    const auto &picture = *static_cast<const SamplesView *>(context);
    if (rowIndex < 0 || rowIndex >= picture.height) return nullptr;
    const uint8_t *samples =
        picture.pixels + static_cast<size_t>(rowIndex) * static_cast<size_t>(picture.rowStride);
    const PictureKind kind = picture.alpha ? PictureKind::Rgba : PictureKind::Rgb;
    if (samplesAreBitmapRow(kind)) return samples;
    bitmapRowFromSamples(kind, samples, static_cast<uint32_t>(picture.width), row);
    return row;
}

}  // namespace

bool isSaveDepth(int32_t depth) { return raster::isFileDepth(depth); }

bool writeRaster(const std::string &fileName, const SamplesView &picture, int32_t depth,
                 bool runLength, Failure &failure) {
    try {
        const PictureKind kind = picture.alpha ? PictureKind::Rgba : PictureKind::Rgb;
        std::string error;
        HostBitmap source;
        SamplesView view = picture;
        if (!createStreamedBitmap(source, picture.width, picture.height, bitmapDepth(kind),
                                  {viewRow, &view}, error))
            return fail(failure, Failure::Kind::Failed, error);
        describeBitmapColors(source.descriptor, kind, {});
        if (depth == 0) depth = naturalDepth(kind, 0);
        // A save that plans from the colors in use gets them counted first.
        ColorCensus census;
        if (conversionNeedsCensus(source.descriptor, depth)) {
            const PixelLayout layout = layoutOf(source.descriptor);
            for (int32_t y = 0; y < picture.height; ++y)
                addRowToCensus(census, layout, viewRow(&view, y, source.descriptor.pixels),
                               static_cast<uint32_t>(picture.width));
            source.census = &census;
        }
        SaveRequest request = saveRequest(fileName.c_str(), source.descriptor, depth, runLength);
        const int32_t status = fltSave(&request);
        if (status == StatusSuccess) return true;
        if (status == StatusConversionRefused && source.refusal.refused())
            return fail(failure, Failure::Kind::BadOption, refusalText(source.refusal, "depth "));
        if (status == StatusNoMemory)
            return fail(failure, Failure::Kind::NoMemory, "not enough memory to save the picture");
        return fail(failure, Failure::Kind::Failed, "cannot save: " + statusText(status));
    } catch (const std::bad_alloc &) {
        return fail(failure, Failure::Kind::NoMemory, "not enough memory to save the picture");
    }
}

}  // namespace sunras::pixbuf
