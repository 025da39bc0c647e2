// RasterSave: a source's rows saved through fltSave (pipeline.h).
//
// The source bitmap handed to fltSave describes the whole picture (width,
// height, depth, palette) but holds one row, which its supply fills with
// the source's next row whenever fetchConvertedRow asks for one; the
// filter asks for rows top first, once each, in both types. Where the
// conversion plans from the pixels (a palette made of the colors in use, a
// check for transparency) a first pass counts what the rows use, and the
// source is rewound for the save.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "pipeline/bitmap.h"
#include "pipeline/color_census.h"
#include "pipeline/conversion.h"
#include "pipeline/host_status.h"
#include "pipeline/pipeline.h"
#include "pipeline/pixels.h"
#include "pipeline/raster_file.h"
#include "pipeline/save_depth.h"
#include "pipeline/save_rows.h"
#include "pipeline/status_text.h"
#include "raster/filter.h"
#include "raster/format.h"
#include "raster/row_bytes.h"

namespace sunras {

struct SaveState {
    RowSource *source = nullptr;
    PictureKind kind = PictureKind::Rgb;
    uint32_t width = 0;
    HostBitmap bitmap;
    ColorCensus census;
    int32_t nextRow = 0;
    std::string error;  // why the source failed
    // An RGBA save at 32 bits: whether every alpha sample written so far is
    // 0, which the pad byte cannot keep (a pad lane of 0 is padding).
    bool watchAlpha = false;
    bool alphaAllZero = true;
};

namespace {

// Whether every alpha sample (the last of four) of an RGBA row is 0.
bool alphaAllZero(const uint8_t *samples, uint32_t width) {
    uint8_t any = 0;
    for (uint32_t x = 0; x < width; ++x) any |= samples[4 * size_t{x} + 3];
    return any == 0;
}

// The source's next row in the bitmap's layout: where the source holds it
// when its samples are the bitmap's row as they stand, else laid out in row.
const uint8_t *nextBitmapRow(SaveState &state, uint8_t *row) {
    const uint8_t *samples = state.source->nextRow(state.error);
    if (samples != nullptr && state.watchAlpha && state.alphaAllZero)
        state.alphaAllZero = alphaAllZero(samples, state.width);
    if (samples == nullptr || samplesAreBitmapRow(state.kind)) return samples;
    bitmapRowFromSamples(state.kind, samples, state.width, row);
    return row;
}

const uint8_t *fillRow(void *context, int32_t rowIndex, uint8_t *row) {
    auto &state = *static_cast<SaveState *>(context);
    if (rowIndex != state.nextRow) {
        state.error = "the save asked for row " + std::to_string(rowIndex) + " out of order";
        return nullptr;
    }
    ++state.nextRow;
    return nextBitmapRow(state, row);
}

bool fail(HostFailure &failure, HostFailure::Kind kind, std::string message, int error = 0) {
    failure.kind = kind;
    failure.message = std::move(message);
    failure.systemError = error;
    return false;
}

// Counts the colors of the source's rows into census, up to the row after
// which settled (when given) says more rows cannot matter; complete says
// whether every row was counted. The source is rewound after.
bool countColors(SaveState &s, ColorCensus &census, bool &complete, HostFailure &failure,
                 bool (*settled)(PictureKind, const ColorCensus &) = nullptr) {
    const BitmapDescriptor &d = s.bitmap.descriptor;
    const PixelLayout layout = layoutOf(d);
    complete = false;
    for (int32_t y = 0; y < d.height; ++y) {
        const uint8_t *row = nextBitmapRow(s, d.pixels);
        if (row == nullptr) return fail(failure, HostFailure::Kind::Source, s.error);
        addRowToCensus(census, layout, row, s.width);
        if (settled != nullptr && y + 1 < d.height && settled(s.kind, census)) break;
        complete = y + 1 == d.height;
    }
    std::string error;
    if (!s.source->rewind(error)) return fail(failure, HostFailure::Kind::Source, error);
    return true;
}

}  // namespace

RasterSave::RasterSave() : state_(std::make_unique<SaveState>()) {}

RasterSave::~RasterSave() = default;

bool RasterSave::prepare(RowSource &source, int32_t depth, HostFailure &failure, DepthRule rule) {
    try {
        SaveState &s = *state_;
        const PictureShape &shape = source.shape();
        if (auto refusal = sideRefusal(shape.width, shape.height))
            return fail(failure, HostFailure::Kind::Save, *refusal);
        s.source = &source;
        s.kind = shape.kind;
        s.width = shape.width;
        std::string error;
        if (!createStreamedBitmap(s.bitmap, static_cast<int32_t>(shape.width),
                                  static_cast<int32_t>(shape.height), bitmapDepth(shape.kind),
                                  {fillRow, &s}, error))
            return fail(failure, HostFailure::Kind::Source, error);
        describeBitmapColors(s.bitmap.descriptor, shape.kind, shape.palette);
        // The depth asked for, or chosen by the rule: the smallest that holds
        // the picture needs the colors in use where the kind does not tell.
        bool counted = false;
        if (depth != 0) {
            depth_ = depth;
        } else if (rule == DepthRule::Natural) {
            depth_ = naturalDepth(shape.kind, shape.palette.size());
        } else if (depthNeedsCensus(shape.kind)) {
            if (!countColors(s, s.census, counted, failure, censusSettlesDepth)) return false;
            depth_ = smallestExactDepth(shape.kind, shape.palette, &s.census);
        } else {
            depth_ = smallestExactDepth(shape.kind, shape.palette, nullptr);
        }
        if (!conversionNeedsCensus(s.bitmap.descriptor, depth_)) return true;
        if (!counted) {
            s.census = ColorCensus{};
            if (!countColors(s, s.census, counted, failure)) return false;
        }
        s.bitmap.census = &s.census;
        return true;
    } catch (const std::bad_alloc &) {
        return fail(failure, HostFailure::Kind::System, "not enough memory", ENOMEM);
    }
}

// A palette by its size; every other kind at its bitmap's depth.
int32_t naturalDepth(PictureKind kind, size_t paletteSize) {
    if (kind == PictureKind::Palette) return paletteSize <= 2 ? 1 : paletteSize <= 16 ? 4 : 8;
    return bitmapDepth(kind);
}

const uint8_t *RowsInMemory::nextRow(std::string &error) {
    if (next_ >= shape_.height) {
        error = "the save asked for more rows than the picture has";
        return nullptr;
    }
    return firstRow_ + size_t{next_++} * rowStride_;
}

uint64_t RasterSave::fileEstimate() const {
    const BitmapDescriptor &bitmap = state_->bitmap.descriptor;
    std::optional<uint64_t> row =
        raster::paddedRowBytes(depth_, static_cast<uint64_t>(std::max(bitmap.width, 0)));
    if (!row) return 0;
    return raster::RasterHeaderSize + raster::ColorMapCapacity +
           *row * static_cast<uint64_t>(std::max(bitmap.height, 0));
}

bool RasterSave::write(const std::string &path, bool runLength, HostFailure &failure) {
    try {
        SaveState &s = *state_;
        s.watchAlpha = s.kind == PictureKind::Rgba && depth_ == 32;
        s.alphaAllZero = true;
        SaveRequest request = saveRequest(path.c_str(), s.bitmap.descriptor, depth_, runLength);
        // The kernel's failed write leaves the system's reason in errno (the
        // filter's cleanup after it, closing and freeing, does not change it).
        errno = 0;
        const int32_t status = fltSave(&request);
        const int systemError = errno;
        // A write the kernel saw fail is a failed save, whatever the filter
        // made of the short count.
        const int fileError = fileErrorOf(withFileError(path, status));
        if (status == StatusSuccess && fileError == 0) {
            if (s.watchAlpha && s.alphaAllZero)
                warning_ =
                    "the alpha is 0 in every pixel: the pad byte that holds it reads back as "
                    "padding, so the file reads back opaque";
            return true;
        }
        failure.status = status == StatusSuccess ? StatusWriteFailed : status;
        if (status == StatusConversionRefused && s.bitmap.refusal.refused()) {
            failure.refusal = s.bitmap.refusal;
            return fail(failure, HostFailure::Kind::Conversion,
                        refusalText(s.bitmap.refusal, "depth "));
        }
        if (status == StatusReadFailed && !s.error.empty())
            return fail(failure, HostFailure::Kind::Source, s.error);
        // The kernel keeps the system's reason of a failed write.
        failure.keptError = fileError != 0;
        if (failure.keptError)
            return fail(failure, HostFailure::Kind::Save,
                        std::string("writing the file failed: ") + std::strerror(fileError),
                        fileError);
        return fail(failure, HostFailure::Kind::Save, "cannot save: " + statusText(status),
                    systemError);
    } catch (const std::bad_alloc &) {
        return fail(failure, HostFailure::Kind::System, "not enough memory", ENOMEM);
    }
}

}  // namespace sunras
