// The raster reader of OpenImageIO: a picture of 1, 3 or 4 uint8 channels
// (gray, RGB, RGB and alpha) from the host pipeline, its scanlines
// streamed from a decode thread (row_stream.h).
//
// Rows are read in order. A read of a row before the next one the decode
// can give (ImageCache re-reading a strip it dropped, a crop read after
// rows below it) starts the decode again from the top; rows after it are
// decoded and dropped on the way. Nothing of the picture is kept between
// reads.
//
// The spec:
//   channels           Y (black and white, gray, or a gray palette);
//                      R, G, B; R, G, B, A (a 32-bit file whose pad varies,
//                      or whose pad is named alpha)
//   oiio:BitsPerSample 1 or 4 for a gray picture that the levels of a 1-
//                      or 4-bit file hold exactly, 8 otherwise
//   compression        "rle" for a run-length file
//   oiio:ColorSpace    sRGB
//   ras:depth, ras:type, ras:maptype, ras:maplength, ras:length: the header
//
// Configuration hints to open: "ras:pad" first or last names the pad byte
// of 32-bit pixels (found in the picture otherwise); "ras:alpha" first or
// last names the byte that is alpha.
//
// Alpha comes as the file holds it, not associated with the colors, and the
// spec says so (oiio:UnassociatedAlpha 1), which OpenImageIO's writers
// honor: the pad lane is taken as alpha where it varies, a guess that a
// reader must not multiply into the colors (a writer's own pad bytes would
// darken them for good).
#include "ras_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "row_stream.h"

namespace sunras::oiio {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

// The lane named by a hint: nothing when not given, false when it names no lane.
bool laneNamed(const ImageSpec &config, const char *name, std::optional<PadLane> &lane) {
    const std::string value = config.get_string_attribute(name);
    if (value.empty()) return true;
    if (value == "first") lane = PadLane::First;
    if (value == "last") lane = PadLane::Last;
    return lane.has_value();
}

// Whether every color of a file's indexes is a gray level that samples of
// bits bits hold exactly (0 and 255 for 1 bit, the 16 multiples of 17 for 4).
bool levelsFit(const std::vector<Rgb> &colors, int bits) {
    const unsigned step = 255u / ((1u << bits) - 1u);
    return std::all_of(colors.begin(), colors.end(), [step](const Rgb &c) {
        return c.red == c.green && c.green == c.blue && c.red % step == 0;
    });
}

class RasInput final : public OIIO::ImageInput {
public:
    RasInput() = default;
    ~RasInput() override { close(); }

    const char *format_name() const override { return "ras"; }
    int supports(OIIO::string_view feature) const override { return feature == "ioproxy"; }
    bool valid_file(const std::string &filename) const override;
    bool open(const std::string &name, ImageSpec &spec) override {
        return open(name, spec, ImageSpec());
    }
    bool open(const std::string &name, ImageSpec &spec, const ImageSpec &config) override;
    bool close() override;

    using OIIO::ImageInput::read_native_scanlines;
    bool read_native_scanline(int subimage, int miplevel, int y, int z, void *data) override {
        return read_native_scanlines(subimage, miplevel, y, y + 1, z, data);
    }
    bool read_native_scanlines(int subimage, int miplevel, int ybegin, int yend, int z,
                               void *data) override;
    using OIIO::ImageInput::read_scanlines;
    bool read_scanlines(int subimage, int miplevel, int ybegin, int yend, int z, int chbegin,
                        int chend, TypeDesc format, void *data, OIIO::stride_t xstride,
                        OIIO::stride_t ystride) override;

private:
    bool fail(const std::string &reason) {
        errorfmt("{}", reason);
        return false;
    }
    bool openInput(const std::string &name, std::string &error);
    int bitsPerSample(const PictureShape &shape);
    void describe(const PictureShape &shape);

    bool startStream(std::string &error);

    std::unique_ptr<HeldInput> held_;  // a proxy's bytes, which input_ reads
    std::unique_ptr<RasterInput> input_;
    std::unique_ptr<RowStream> stream_;  // reads input_: goes first
    LaneChoice lanes_;
    PictureShape shape_;
    std::optional<PixelDataExtent> extent_;
};

bool RasInput::valid_file(const std::string &filename) const {
    std::ifstream file(filename, std::ios::binary);
    uint8_t head[32] = {};
    file.read(reinterpret_cast<char *>(head), sizeof head);
    return parseRasterHeader(head, static_cast<uint64_t>(file.gcount())).has_value();
}

// Holds what read gives (read(bytes, count): how many it put there, 0 at
// the end, -1 when it failed), as far as the header's rows can reach.
template <typename Read>
bool holdBytes(HeldInput &held, Read read, std::string &error) {
    std::vector<uint8_t> block(size_t{1} << 20);
    while (held.wanted() > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), held.wanted()));
        const ssize_t got = read(block.data(), want);
        if (got < 0) {
            error = std::string("cannot read the file: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        if (!held.take(block.data(), static_cast<size_t>(got), error)) return false;
    }
    return true;
}

// Whether name is something to be read once, as it comes (a pipe, a FIFO,
// a character device): no regular file and no folder.
bool readOnce(const std::string &name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

// The file by name; or the proxy's bytes, or those of a file that can be
// read only once, held (no more of them than the header's rows can reach).
bool RasInput::openInput(const std::string &name, std::string &error) {
    input_ = std::make_unique<RasterInput>();
    held_ = std::make_unique<HeldInput>();
    HostFailure failure;
    OIIO::Filesystem::IOProxy *proxy = ioproxy();
    if (proxy != nullptr) {
        uint64_t offset = 0;
        auto fromProxy = [proxy, &offset](uint8_t *bytes, size_t count) {
            const size_t got = proxy->pread(bytes, count, static_cast<int64_t>(offset));
            offset += got;
            return static_cast<ssize_t>(got);
        };
        if (!holdBytes(*held_, fromProxy, error)) return false;
    } else if (readOnce(name)) {
        const Descriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) {
            error = std::string("cannot open the file: ") + std::strerror(errno);
            return false;
        }
        auto fromFile = [&file](uint8_t *bytes, size_t count) {
            return readUpTo(file.get(), bytes, count);
        };
        if (!holdBytes(*held_, fromFile, error)) return false;
    } else {
        if (input_->open(name, {}, failure)) return true;
        error = failureText(failure, DepthOption);
        return false;
    }
    if (held_->open(*input_, {}, failure)) return true;
    error = failureText(failure, DepthOption);
    return false;
}

bool RasInput::open(const std::string &name, ImageSpec &spec, const ImageSpec &config) {
    close();
    ioproxy_retrieve_from_config(config);
    lanes_ = {};
    std::optional<PadLane> alpha;
    if (!laneNamed(config, "ras:pad", lanes_.pad) || !laneNamed(config, "ras:alpha", alpha))
        return fail("ras:pad and ras:alpha name a byte of 32-bit pixels: first or last");
    if (alpha) lanes_ = {alpha, true};

    std::string error;
    if (!openInput(name, error)) return fail(name + ": " + error);
    // How much pixel data the file holds, before the first row: a run-length
    // stream is measured here (a plain file at open).
    extent_ = input_->measure();
    // The shape: the filter decodes a run-length stream whole before its
    // first row, so that decode goes on to give the rows; a plain file's
    // shape is found by a decode of its own that stops there (a first look
    // at the rows, where the kind needs one, is made again for the rows).
    const bool found =
        input_->runLength() ? startStream(error) : probeShape(*input_, lanes_, shape_, error);
    if (!found) {
        close();
        return fail(name + ": " + error);
    }
    describe(shape_);
    spec = m_spec;
    return true;
}

bool RasInput::startStream(std::string &error) {
    stream_ = std::make_unique<RowStream>();
    if (stream_->start(*input_, lanes_, error)) {
        shape_ = stream_->shape();
        return true;
    }
    stream_.reset();
    return false;
}

int RasInput::bitsPerSample(const PictureShape &shape) {
    const int depth = shape.fileDepth;
    if (samplesPerPixel(shape.kind) != 1 || (depth != 1 && depth != 4)) return 8;
    if (shape.kind == PictureKind::Bilevel) return 1;
    std::vector<Rgb> colors;
    HostFailure failure;
    return readIndexColors(*input_, colors, failure) && levelsFit(colors, depth) ? depth : 8;
}

void RasInput::describe(const PictureShape &shape) {
    const int channels = static_cast<int>(samplesPerPixel(shape.kind));
    m_spec = ImageSpec(static_cast<int>(shape.width), static_cast<int>(shape.height), channels,
                       TypeDesc::UINT8);
    if (channels == 1) m_spec.channelnames = {"Y"};
    if (channels == 4) {
        m_spec.channelnames = {"R", "G", "B", "A"};
        m_spec.alpha_channel = 3;
        m_spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    m_spec.attribute("oiio:BitsPerSample", bitsPerSample(shape));
    m_spec.attribute("oiio:ColorSpace", "sRGB");
    if (input_->runLength()) m_spec.attribute("compression", "rle");
    const RasterHeaderFields &header = input_->header();
    m_spec.attribute("ras:depth", static_cast<int>(header.depth));
    m_spec.attribute("ras:type", static_cast<int>(header.type));
    m_spec.attribute("ras:maptype", static_cast<int>(header.mapType));
    m_spec.attribute("ras:maplength", static_cast<int>(header.mapLength));
    m_spec.attribute("ras:length", static_cast<unsigned>(header.length));
}

bool RasInput::close() {
    stream_.reset();
    shape_ = {};
    input_.reset();
    held_.reset();
    extent_.reset();
    ioproxy_clear();
    return true;
}

// Samples as the file gives them, in rows one after the other, go straight
// into the caller's memory (read_image comes here): OpenImageIO's own path
// reads them into a buffer of its own, 64 MB fresh for each call, and
// copies them from there. Anything else goes that way.
bool RasInput::read_scanlines(int subimage, int miplevel, int ybegin, int yend, int z, int chbegin,
                              int chend, TypeDesc format, void *data, OIIO::stride_t xstride,
                              OIIO::stride_t ystride) {
    lock_guard lock(*this);
    const OIIO::stride_t pixel = m_spec.nchannels, row = pixel * m_spec.width;
    const bool native = (format == TypeDesc::UNKNOWN || format == TypeDesc::UINT8) &&
                        chbegin == 0 && chend == m_spec.nchannels &&
                        (xstride == OIIO::AutoStride || xstride == pixel) &&
                        (ystride == OIIO::AutoStride || ystride == row);
    if (!native)
        return ImageInput::read_scanlines(subimage, miplevel, ybegin, yend, z, chbegin, chend,
                                          format, data, xstride, ystride);
    return read_native_scanlines(subimage, miplevel, ybegin, std::min(yend, m_spec.height), z,
                                 data);
}

bool RasInput::read_native_scanlines(int subimage, int miplevel, int ybegin, int yend, int,
                                     void *data) {
    lock_guard lock(*this);
    if (!seek_subimage(subimage, miplevel)) return false;
    if (!input_) return fail("no raster file is open");
    if (ybegin < 0 || yend > m_spec.height || ybegin >= yend)
        return fail("no scanlines " + std::to_string(ybegin) + " to " + std::to_string(yend) +
                    " in a picture of " + std::to_string(m_spec.height));
    const auto first = static_cast<uint32_t>(ybegin), last = static_cast<uint32_t>(yend);
    std::string error;
    // A row before the decode's next one: the decode starts again.
    if (stream_ && first < stream_->next()) stream_.reset();
    auto *rows = static_cast<uint8_t *>(data);
    // The caller's memory, fresh as a rule, is written whole: huge pages
    // spare a fault every 4 KB of it.
    adviseHugePages(rows, size_t{last - first} * static_cast<size_t>(m_spec.scanline_bytes()));
    // The rest of the picture with no decode under way (read_image) is
    // decoded on this thread; anything else from the decode thread.
    const bool read =
        !stream_ && last == shape_.height
            ? decodeRows(*input_, lanes_, first, rows, error)
            : (stream_ || startStream(error)) && stream_->read(first, last, rows, error);
    if (!read) return fail(error);
    // A cut file: its rows are given, with an error for the ones it lacks.
    if (extent_ && !extent_->complete() && extent_->lineLength > 0) {
        const uint64_t whole = extent_->presentBytes / extent_->lineLength;
        if (last > whole)
            return fail("scanline " + std::to_string(std::max<uint64_t>(first, whole)) +
                        " and after are missing: " + describeIncomplete(*extent_));
    }
    return true;
}

}  // namespace

OIIO::ImageInput *createRasInput() { return new RasInput; }

}  // namespace sunras::oiio
