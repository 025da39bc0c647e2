// sunras encode: a PNG, PNM or PAM file saved as a raster file through the
// filter and the tool's conversion services, its rows read from the input
// as the save asks for them.
//
// The source bitmap handed to fltSave describes the whole picture (width,
// height, depth, palette) but holds one row, which its supply fills with
// the next row of the input whenever fetchConvertedRow asks for one; the
// filter asks for rows top first, once each, in both types. Where the
// conversion plans from the pixels (a palette made of the colors in use, a
// check for transparency) the input is read twice: a first pass counts
// what the rows use, a second is the save. An input that cannot be read
// twice (standard input, a pipe) is first spooled to a private file
// (NamedInput). So the tool holds a few rows besides what the filter holds itself
// (a run-length save gathers its whole stream).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostlib/color_census.h"
#include "commands.h"
#include "hostlib/conversion.h"
#include "file_io.h"
#include "image_input_check.h"
#include "image_reader.h"
#include "hostlib/picture_bitmap.h"
#include "hostlib/save_depth.h"
#include "raster/filter.h"
#include "raster/format.h"
#include "hostlib/host_status.h"
#include "hostlib/raster_file.h"
#include "hostlib/status_text.h"

namespace sunras {
namespace {

// The input file, open for reading from its start as often as needed:
// a regular file itself, anything else as the private copy that
// NamedInput spools it to.
class EncodeInput {
public:
    EncodeInput() = default;
    EncodeInput(const EncodeInput &) = delete;
    EncodeInput &operator=(const EncodeInput &) = delete;
    ~EncodeInput() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    bool open(const std::string &name, std::string &error) {
        if (!named_.open(name, error, checkImageInput)) return false;
        descriptor_ = ::open(named_.path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
            error = std::strerror(errno);
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            error = "is a folder";
            return false;
        }
        return true;
    }
    // The descriptor back at the start of the input.
    bool rewind(std::string &error) {
        if (::lseek(descriptor_, 0, SEEK_SET) == 0) return true;
        error = std::string("cannot read the input again: ") + std::strerror(errno);
        return false;
    }
    int descriptor() const { return descriptor_; }

private:
    NamedInput named_;
    int descriptor_ = -1;
};

// One pass over the input's rows.
struct InputPass {
    std::unique_ptr<ByteSource> bytes;
    std::unique_ptr<ImageReader> reader;

    bool open(const EncodeInput &input, const ReadOptions &options, std::string &error) {
        reader.reset();
        bytes = std::make_unique<ByteSource>(input.descriptor());
        reader = openImageReader(*bytes, options, error);
        if (reader == nullptr && bytes->readError() != 0)
            error = std::string("reading the file failed: ") + std::strerror(bytes->readError());
        return reader != nullptr;
    }
};

// The rows of the source bitmap: read from the input in order and laid
// out as the bitmap's rows.
struct RowFeed {
    ImageReader *reader = nullptr;
    int32_t nextRow = 0;
    std::string error;
};

// The next row in the bitmap's layout: where the reader holds it when the
// samples are the bitmap's row as they stand, else laid out in row.
const uint8_t *readBitmapRow(RowFeed &feed, uint8_t *row) {
    const ImageHeader &header = feed.reader->header();
    const uint8_t *samples = feed.reader->viewRow(feed.error);
    if (samples == nullptr || samplesAreBitmapRow(header.kind)) return samples;
    bitmapRowFromSamples(header.kind, samples, header.width, row);
    return row;
}

const uint8_t *fillRow(void *context, int32_t rowIndex, uint8_t *row) {
    auto &feed = *static_cast<RowFeed *>(context);
    if (rowIndex != feed.nextRow) {
        feed.error = "the save asked for row " + std::to_string(rowIndex) + " out of order";
        return nullptr;
    }
    ++feed.nextRow;
    return readBitmapRow(feed, row);
}

// About the size of the file a save writes: header, the largest color
// map and the plain rows (a run-length stream is mostly near that or far
// less, and the output gives back what is not written).
uint64_t savedFileEstimate(const BitmapDescriptor &bitmap, int32_t depth) {
    std::optional<uint64_t> row =
        raster::paddedRowBytes(depth, static_cast<uint64_t>(std::max(bitmap.width, 0)));
    if (!row) return 0;
    return raster::RasterHeaderSize + raster::ColorMapCapacity +
           *row * static_cast<uint64_t>(std::max(bitmap.height, 0));
}

// The first pass: what the rows use, up to the row after which settled
// (when given) says more rows cannot matter. complete says whether every
// row was counted.
bool countColors(RowFeed &feed, HostBitmap &bitmap, ColorCensus &census, bool &complete,
                 bool (*settled)(PictureKind, const ColorCensus &) = nullptr,
                 PictureKind kind = PictureKind::Rgb) {
    const BitmapDescriptor &d = bitmap.descriptor;
    const PixelLayout layout = layoutOf(d);
    complete = false;
    for (int32_t y = 0; y < d.height; ++y) {
        const uint8_t *row = readBitmapRow(feed, d.pixels);
        if (row == nullptr) return false;
        addRowToCensus(census, layout, row, static_cast<uint32_t>(d.width));
        if (settled != nullptr && y + 1 < d.height && settled(kind, census)) return true;
    }
    complete = true;
    return true;
}

// Reads the input again from its first row.
bool readAgain(EncodeInput &input, InputPass &pass, RowFeed &feed, const ReadOptions &options,
               std::string &error) {
    if (!input.rewind(error) || !pass.open(input, options, error)) return false;
    feed.reader = pass.reader.get();
    feed.nextRow = 0;
    return true;
}

int encodeFile(const std::string &inputName, const std::string &outputName,
               const EncodeOptions &options) {
    std::string error;
    EncodeInput input;
    if (!input.open(inputName, error)) return fail(inputName, error);
    const ReadOptions readOptions{options.strict};
    InputPass pass;
    if (!pass.open(input, readOptions, error)) return fail(inputName, error);
    const ImageHeader header = pass.reader->header();

    RowFeed feed;
    feed.reader = pass.reader.get();
    HostBitmap source;
    if (!createStreamedBitmap(source, static_cast<int32_t>(header.width),
                              static_cast<int32_t>(header.height), bitmapDepth(header.kind),
                              {fillRow, &feed}, error))
        return fail(inputName, error);
    describeBitmapColors(source.descriptor, header.kind, header.palette);

    // The depth asked for, or the smallest that holds the picture, from
    // the colors in use where the kind does not tell.
    ColorCensus census;
    bool counted = false;
    int32_t depth = 0;
    if (options.depth) {
        depth = *options.depth;
    } else if (depthNeedsCensus(header.kind)) {
        if (!countColors(feed, source, census, counted, censusSettlesDepth, header.kind))
            return fail(inputName, feed.error);
        if (!readAgain(input, pass, feed, readOptions, error)) return fail(inputName, error);
        depth = smallestExactDepth(header.kind, header.palette, &census);
    } else {
        depth = smallestExactDepth(header.kind, header.palette, nullptr);
    }
    if (conversionNeedsCensus(source.descriptor, depth)) {
        if (!counted) {
            census = ColorCensus{};
            if (!countColors(feed, source, census, counted)) return fail(inputName, feed.error);
            if (!readAgain(input, pass, feed, readOptions, error)) return fail(inputName, error);
        }
        source.census = &census;
    }

    PendingOutput output;
    if (!output.open(outputName, error)) return fail(outputName, error);
    output.reserve(savedFileEstimate(source.descriptor, depth));
    SaveRequest request =
        saveRequest(output.temporaryPath().c_str(), source.descriptor, depth, options.runLength);
    int32_t status = withFileError(output.temporaryPath(), fltSave(&request));
    if (status != StatusSuccess) {
        if (status == StatusConversionRefused && !source.refusal.empty())
            return fail(inputName, source.refusal);
        if (status == StatusReadFailed && !feed.error.empty()) return fail(inputName, feed.error);
        if (int writeError = fileErrorOf(status))
            return fail(outputName,
                        std::string("writing the file failed: ") + std::strerror(writeError));
        return fail(outputName, "cannot save: " + statusText(status));
    }
    if (!output.commit(error)) return fail(outputName, error);
    if (pass.reader->roundedSamples() > 0)
        warn(options.quiet, inputName,
             sampleDepthName(header.maxValue) + " rounded to 8 bits, which a raster file holds; " +
                 std::to_string(pass.reader->roundedSamples()) + " samples changed");
    return 0;
}

}  // namespace

int runEncode(const std::string &inputName, const std::string &outputName,
              const EncodeOptions &options) {
    return runConversion(inputName, outputName, options.verbose, "not enough memory",
                         [&] { return encodeFile(inputName, outputName, options); });
}

}  // namespace sunras
