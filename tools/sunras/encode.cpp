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
// twice (standard input, a pipe) is first copied to an unnamed temporary
// file. So the tool holds a few rows besides what the filter holds itself
// (a run-length save gathers its whole stream).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "color_census.h"
#include "commands.h"
#include "conversion.h"
#include "file_io.h"
#include "image_reader.h"
#include "picture_bitmap.h"
#include "raster/filter.h"
#include "status_text.h"

namespace sunras {
namespace {

// The input file, open for reading from its start as often as needed.
class EncodeInput {
public:
    EncodeInput() = default;
    EncodeInput(const EncodeInput &) = delete;
    EncodeInput &operator=(const EncodeInput &) = delete;
    ~EncodeInput() {
        if (descriptor_ >= 0 && owned_) ::close(descriptor_);
    }

    bool open(const std::string &name, std::string &error);
    // A descriptor at the start of the input.
    bool rewind(std::string &error) {
        if (::lseek(descriptor_, 0, SEEK_SET) == 0) return true;
        error = std::string("cannot read the input again: ") + std::strerror(errno);
        return false;
    }
    int descriptor() const { return descriptor_; }

private:
    bool spool(int from, std::string &error);

    int descriptor_ = -1;
    bool owned_ = false;
};

bool EncodeInput::open(const std::string &name, std::string &error) {
    int from = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(from, &status) != 0) {
        error = std::strerror(errno);
        if (from != STDIN_FILENO) ::close(from);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a folder";
        ::close(from);
        return false;
    }
    if (S_ISREG(status.st_mode) && ::lseek(from, 0, SEEK_SET) == 0) {
        descriptor_ = from;
        owned_ = from != STDIN_FILENO;
        return true;
    }
    bool ok = spool(from, error);
    if (from != STDIN_FILENO) ::close(from);
    return ok;
}

// Copies a stream that is an image by its first bytes to a temporary file
// that has no name (removed at once), so that nothing is left behind.
bool EncodeInput::spool(int from, std::string &error) {
    const char *folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                          "/sunras-input-XXXXXX";
    std::vector<uint8_t> buffer(size_t{1} << 16);
    size_t first = 0;
    while (first < 8) {
        ssize_t got = ::read(from, buffer.data() + first, 8 - first);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        first += static_cast<size_t>(got);
    }
    if (!looksLikeImage(buffer.data(), first)) {
        error = "not a PNG, PNM or PAM file";
        return false;
    }
    descriptor_ = ::mkstemp(pattern.data());
    if (descriptor_ < 0) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    owned_ = true;
    ::unlink(pattern.c_str());
    size_t count = first;
    while (true) {
        for (size_t done = 0; done < count;) {
            ssize_t put = ::write(descriptor_, buffer.data() + done, count - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = std::string("cannot copy the input to a temporary file: ") + std::strerror(errno);
                return false;
            }
            done += static_cast<size_t>(put);
        }
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            count = 0;
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) return rewind(error);
        count = static_cast<size_t>(got);
    }
}

// One pass over the input's rows.
struct InputPass {
    std::unique_ptr<ByteSource> bytes;
    std::unique_ptr<ImageReader> reader;

    bool open(const EncodeInput &input, const ReadOptions &options, std::string &error) {
        reader.reset();
        bytes = std::make_unique<ByteSource>(input.descriptor());
        reader = openImageReader(*bytes, options, error);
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

// The first pass: what the rows use.
bool countColors(RowFeed &feed, HostBitmap &bitmap, ColorCensus &census) {
    const BitmapDescriptor &d = bitmap.descriptor;
    const PixelLayout layout = layoutOf(d);
    for (int32_t y = 0; y < d.height; ++y) {
        const uint8_t *row = readBitmapRow(feed, d.pixels);
        if (row == nullptr) return false;
        addRowToCensus(census, layout, row, static_cast<uint32_t>(d.width));
    }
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
    const int32_t depth = options.depth ? *options.depth : naturalDepth(header.kind, header.palette.size());

    RowFeed feed;
    feed.reader = pass.reader.get();
    HostBitmap source;
    if (!createStreamedBitmap(source, static_cast<int32_t>(header.width),
                              static_cast<int32_t>(header.height), bitmapDepth(header.kind),
                              {fillRow, &feed}, error))
        return fail(inputName, error);
    describeBitmapColors(source.descriptor, header.kind, header.palette);

    ColorCensus census;
    if (conversionNeedsCensus(source.descriptor, depth)) {
        if (!countColors(feed, source, census)) return fail(inputName, feed.error);
        if (!input.rewind(error) || !pass.open(input, readOptions, error)) return fail(inputName, error);
        feed.reader = pass.reader.get();
        source.census = &census;
    }

    PendingOutput output;
    if (!output.open(outputName, error)) return fail(outputName, error);
    SaveRequest request{};
    request.fileName = output.temporaryPath().c_str();
    request.bitmap = &source.descriptor;
    request.bitsPerPixel = depth;
    request.formatCode = options.runLength ? RasterRleFormatId : RasterFormatId;
    request.conversionFlags = 0;
    request.prepareConversion = prepareConversion;
    request.releaseConversion = releaseConversion;
    request.fetchConvertedRow = fetchConvertedRow;
    int32_t status = fltSave(&request);
    if (status != StatusSuccess) {
        if (status == StatusConversionRefused && !source.refusal.empty())
            return fail(inputName, source.refusal);
        if (status == StatusReadFailed && !feed.error.empty()) return fail(inputName, feed.error);
        return fail(outputName, "cannot save: " + statusText(status));
    }
    if (!output.commit(error)) return fail(outputName, error);
    if (pass.reader->roundedSamples() > 0 && !options.quiet) {
        std::fprintf(stderr, "sunras: %s: warning: %s rounded to 8 bits, which a raster file holds; "
                     "%llu samples changed\n", inputName.c_str(), sampleDepthName(header.maxValue).c_str(),
                     static_cast<unsigned long long>(pass.reader->roundedSamples()));
    }
    return 0;
}

}  // namespace

int runEncode(const std::string &inputName, const std::string &outputName,
              const EncodeOptions &options) {
    try {
        return encodeFile(inputName, outputName, options);
    } catch (const std::bad_alloc &) {
        return fail(inputName, "not enough memory");
    }
}

}  // namespace sunras
