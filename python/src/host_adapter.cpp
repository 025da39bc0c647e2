// The Python module's use of the shared host code (tools/hostlib).
#include "host_adapter.h"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostlib/color_census.h"
#include "hostlib/conversion.h"
#include "hostlib/pad_lane.h"
#include "hostlib/picture_bitmap.h"
#include "hostlib/pixels.h"
#include "raster/filter.h"
#include "hostlib/raster_file.h"
#include "hostlib/host_status.h"
#include "hostlib/status_text.h"

namespace sunras::python {
namespace {

// What the palette-only load's line callback returns at the first row.
constexpr int32_t StatusPaletteTaken = -1100;

// A file the system cannot give us, told the way the system tells it, so
// that Python raises FileNotFoundError, PermissionError and the like. The
// filter seeks in what it reads, so pipes and devices are refused.
bool reachable(const std::string &fileName, Failure &failure) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe, so that fstat
    // can then find out what it is.
    int descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    int error = 0;
    // A directory opens read-only without an error, so its EISDIR is set by hand. The errno of a
    // failed call is copied here, before the close below can change it.
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        error = errno;
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    if (descriptor >= 0) ::close(descriptor);
    if (error != 0) {
        failure.kind = Failure::Kind::System;
        failure.systemError = error;
        return false;
    }
    // What is left is a pipe, a device or the like: no system call failed, so there is no errno to
    // report and the failure is one of Format.
    if (S_ISREG(status.st_mode)) return true;
    failure.kind = Failure::Kind::Format;
    failure.message = "not a regular file: the filter reads files it can seek in";
    return false;
}

// Row rowIndex of a PictureView in its bitmap's layout: the caller's
// samples themselves where they have it, else laid out in row.
const uint8_t *viewRow(void *context, int32_t rowIndex, uint8_t *row) {
    // The context is savePicture's own copy of the picture, which outlives the bitmap that calls
    // back here.
    const auto &picture = *static_cast<const PictureView *>(context);
    if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= picture.height) return nullptr;
    // Widened to size_t before multiplying, since a large picture passes 32 bits. With 3 samples a
    // pixel and a width of 5, row 2 starts at sample 30.
    const uint8_t *samples = picture.samples + size_t{static_cast<uint32_t>(rowIndex)} *
                                                   picture.width * samplesPerPixel(picture.kind);
    // The buffer row stays untouched in this case, so a caller must read through the returned
    // pointer and not from the buffer it passed.
    if (samplesAreBitmapRow(picture.kind)) return samples;
    bitmapRowFromSamples(picture.kind, samples, picture.width, row);
    return row;
}

std::vector<Rgb> colorsOf(const BitmapDescriptor &bitmap) {
    PixelLayout layout = layoutOf(bitmap);
    // Without installed entries the depth sets the count: 2 colors at depth 1, 16 at depth 4, 256
    // at depth 8.
    uint32_t count =
        layout.entryCount > 0 ? static_cast<uint32_t>(layout.entryCount) : 1u << layout.depth;
    std::vector<Rgb> palette(count);
    for (uint32_t i = 0; i < count; ++i) {
        Rgba c = indexColor(layout, i);
        palette[i] = {c.red, c.green, c.blue};
    }
    return palette;
}

}  // namespace

// The file is checked with reachable first, so a missing or forbidden one is told as a System
// failure with its errno; what fails after that is a Format failure.
bool probeRaster(const std::string &fileName, FileInfoRecord &info, Failure &failure) {
    if (!reachable(fileName, failure)) return false;
    std::string error;
    int32_t status = StatusSuccess;
    if (probeRasterFile(fileName, info, error, status)) return true;
    return formatFailure(failure, error, status);
}

// A failure carries StatusSuccess because measurePixelData hands back a message but no status.
bool measureRaster(const std::string &fileName, PixelDataExtent &extent, Failure &failure) {
    std::string error;
    if (measurePixelData(fileName, extent, error)) return true;
    return formatFailure(failure, error, StatusSuccess);
}

bool loadRaster(const std::string &fileName, LoadedRaster &raster, Failure &failure) {
    if (!reachable(fileName, failure)) return false;
    std::string error;
    int32_t status = StatusSuccess;
    bool loaded = loadRasterFile(fileName, raster.info, raster.bitmap, error, status);
    const FileInfoRecord &info = raster.info;
    // Checked before the result of the load, so an empty picture gets its own message whether the
    // load succeeded or not. The formatId test keeps a record still at its zeros from being
    // described as an empty raster.
    if ((info.width == 0 || info.height == 0) && info.formatId == RasterFormatId) {
        PixelDataExtent empty;
        empty.width = info.width;
        empty.height = info.height;
        return formatFailure(failure, describeEmptyPicture(empty), StatusSuccess);
    }
    if (loaded) return true;
    // Running out of memory says nothing about the file, so it is kept apart from the Format
    // failures and given as ENOMEM.
    if (status == StatusNoMemory) {
        failure.kind = Failure::Kind::System;
        failure.systemError = ENOMEM;
        failure.status = status;
        failure.message = error;
        return false;
    }
    return formatFailure(failure, error, status);
}

bool takePicture(LoadedRaster &raster, PadChoice pad, Picture &picture, Failure &failure) {
    BitmapDescriptor &bitmap = raster.bitmap.descriptor;
    if (bitmap.bitsPerPixel == 32) {
        // Only PadChoice::Auto has the bitmap searched; a lane the caller names is taken as it is.
        // The flag must be set before takePictureFromBitmap, which works from this descriptor.
        PadLane lane = pad == PadChoice::Last    ? PadLane::Last
                       : pad == PadChoice::First ? PadLane::First
                                                 : findPadLane(bitmap);
        if (lane == PadLane::Last) bitmap.hostFlags |= HostFlagPadLast;
    }
    std::string error;
    // The bitmap's storage may move into picture here, so raster's pixels are not to be used
    // afterwards.
    if (takePictureFromBitmap(raster.bitmap, picture, error)) return true;
    return formatFailure(failure, error, StatusSuccess);
}

std::vector<uint8_t> indexesOf(const LoadedRaster &raster) {
    const BitmapDescriptor &bitmap = raster.bitmap.descriptor;
    const auto width = static_cast<uint32_t>(bitmap.width);
    const auto height = static_cast<uint32_t>(bitmap.height);
    std::vector<uint8_t> indexes(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are read at the bitmap's stride but written without gaps: at a width of 5, row 2
        // goes to indexes 10 to 14 whatever the stride is.
        const uint8_t *row = bitmap.pixels + size_t{y} * static_cast<size_t>(bitmap.rowStride);
        uint8_t *out = indexes.data() + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>(indexAt(row, bitmap.bitsPerPixel, x));
    }
    return indexes;
}

std::vector<Rgb> paletteOf(const LoadedRaster &raster) {
    return colorsOf(raster.bitmap.descriptor);
}

bool loadPalette(const std::string &fileName, std::vector<Rgb> &palette, int32_t &depth,
                 Failure &failure) {
    FileInfoRecord info{};
    if (!probeRaster(fileName, info, failure)) return false;
    depth = info.bitsPerPixel;
    palette.clear();
    // Deeper files have no indexes to look up; the caller gets the depth and an empty palette,
    // which counts as success.
    if (depth > 8) return true;
    // The load installs the palette before the first row; the handler
    // takes it there and stops the load.
    int32_t status = streamRasterRows(
        fileName, info, [&palette](const BitmapDescriptor &bitmap, const uint8_t *, int32_t) {
            palette = colorsOf(bitmap);
            return StatusPaletteTaken;
        });
    // StatusPaletteTaken is the handler's own way of stopping at the first row, so it counts as
    // success here.
    if (status != StatusSuccess && status != StatusPaletteTaken)
        return formatFailure(failure, "cannot load: " + statusText(status), status);
    return true;
}

bool savePicture(const std::string &fileName, PictureView picture, int32_t depth, bool runLength,
                 Failure &failure) {
    try {
        std::string error;
        HostBitmap source;
        // The bitmap keeps no pixels of its own picture-wide: it is given viewRow and the address
        // of the local picture, so picture must stay in place and unchanged until fltSave returns.
        if (!createStreamedBitmap(source, static_cast<int32_t>(picture.width),
                                  static_cast<int32_t>(picture.height), bitmapDepth(picture.kind),
                                  {viewRow, &picture}, error)) {
            failure.kind = Failure::Kind::Conversion;
            failure.message = error;
            return false;
        }
        // Has to come before the depth is settled and the census is made, as both the census test
        // and layoutOf read the colors from the descriptor.
        describeBitmapColors(source.descriptor, picture.kind, picture.palette);
        if (depth == 0) depth = naturalDepth(picture.kind, picture.palette.size());
        // A save that plans from the colors in use gets them counted first.
        ColorCensus census;
        // Costs one extra pass over all rows, with the descriptor's pixels serving as the row
        // buffer. The census is declared outside this block because source points to it during the
        // save.
        if (conversionNeedsCensus(source.descriptor, depth)) {
            const PixelLayout layout = layoutOf(source.descriptor);
            for (uint32_t y = 0; y < picture.height; ++y)
                addRowToCensus(census, layout,
                               viewRow(&picture, static_cast<int32_t>(y), source.descriptor.pixels),
                               picture.width);
            source.census = &census;
        }
        SaveRequest request = saveRequest(fileName.c_str(), source.descriptor, depth, runLength);
        // Cleared so that the errno used further down, when no file error is known, cannot be left
        // over from an earlier call.
        errno = 0;
        const int32_t status = fltSave(&request);
        const int fileError = fileErrorOf(withFileError(fileName, status));
        // Success takes both: a filter that reports StatusSuccess while a file error is found has
        // still failed, and failure.status then becomes StatusWriteFailed.
        if (status == StatusSuccess && fileError == 0) return true;
        failure.status = status == StatusSuccess ? StatusWriteFailed : status;
        // A refusal that left its reason in the bitmap is told in those words; one without a
        // reason is handled as a Save failure.
        if (status == StatusConversionRefused && !source.refusal.empty()) {
            failure.kind = Failure::Kind::Conversion;
            failure.message = source.refusal;
        } else {
            failure.kind = Failure::Kind::Save;
            failure.systemError = fileError != 0 ? fileError : errno;
            failure.message = "cannot save: " + statusText(status);
        }
        return false;
    } catch (const std::bad_alloc &) {
        // The palette, census and strings above may allocate; the exception ends here as a System
        // failure, so callers need only look at the returned bool.
        failure.kind = Failure::Kind::System;
        failure.systemError = ENOMEM;
        return false;
    }
}

}  // namespace sunras::python
