// The raster writer of OpenImageIO: a picture of 1, 3 or 4 channels
// (gray, RGB, RGB and alpha), as uint8 (OpenImageIO converts other
// formats), saved through the host pipeline when the output is closed.
//
// Scanlines may come in any order: each goes to its place in a private
// spool file (unnamed, in $TMPDIR), so that the save, which may read the
// rows twice (a palette of the colors in use), holds a few rows and never
// the picture. The file itself is written beside its target and put in
// its place only when complete (pending_output.h); a proxy gets its bytes
// once the save is done.
//
// The spec:
//   compression   "rle" for a run-length file, anything else plain
//   ras:depth     1, 4, 8, 24 or 32; 0 for the smallest of 1, 8, 24 and 32
//                 that holds the picture exactly; without it gray is 8
//                 bits, RGB 24, RGB and alpha 32. A depth that would lose
//                 colors is refused, with the depth that would not.
//   Alpha is taken as associated with the colors, as OpenImageIO holds it,
//   and stored unassociated, unless oiio:UnassociatedAlpha says it is so
//   already.
#include "ras_output.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "pipeline/pending_output.h"
#include "row_stream.h"

namespace sunras::oiio {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

bool isFileDepth(int depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
}

// Colors divided by alpha, rounded: the file keeps them unassociated.
void dissociateAlpha(uint8_t *pixels, size_t count) {
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        const unsigned alpha = pixels[3];
        for (int c = 0; c < 3; ++c)
            pixels[c] =
                alpha == 0
                    ? 0
                    : static_cast<uint8_t>(std::min(255u, (pixels[c] * 255u + alpha / 2) / alpha));
    }
}

// The spooled rows, as the save pulls them.
class SpoolSource : public RowSource {
public:
    SpoolSource(int descriptor, const PictureShape &shape, bool dissociate)
        : descriptor_(descriptor),
          shape_(shape),
          dissociate_(dissociate),
          row_(static_cast<size_t>(shape.rowBytes())) {}
    const PictureShape &shape() const override { return shape_; }
    const uint8_t *nextRow(std::string &error) override {
        const size_t bytes = row_.size();
        const off_t at = static_cast<off_t>(next_) * static_cast<off_t>(bytes);
        for (size_t got = 0; got < bytes;) {
            const ssize_t n =
                ::pread(descriptor_, row_.data() + got, bytes - got, at + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = std::string("cannot read the spooled rows: ") +
                        (n < 0 ? std::strerror(errno) : "the spool file is short");
                return nullptr;
            }
            got += static_cast<size_t>(n);
        }
        ++next_;
        if (dissociate_) dissociateAlpha(row_.data(), shape_.width);
        return row_.data();
    }
    bool rewind(std::string &) override {
        next_ = 0;
        return true;
    }

private:
    int descriptor_;
    PictureShape shape_;
    bool dissociate_;
    std::vector<uint8_t> row_;
    uint32_t next_ = 0;
};

class RasOutput final : public OIIO::ImageOutput {
public:
    RasOutput() = default;
    ~RasOutput() override { close(); }

    const char *format_name() const override { return "ras"; }
    int supports(OIIO::string_view feature) const override {
        return feature == "ioproxy" || feature == "alpha";
    }
    using OIIO::ImageOutput::open;
    bool open(const std::string &name, const ImageSpec &spec, OpenMode mode) override;
    bool write_scanline(int y, int z, TypeDesc format, const void *data,
                        OIIO::stride_t xstride) override;
    bool write_scanlines(int ybegin, int yend, int z, TypeDesc format, const void *data,
                         OIIO::stride_t xstride, OIIO::stride_t ystride) override;
    bool close() override;

private:
    bool fail(const std::string &reason) {
        errorfmt("{}", reason);
        return false;
    }
    bool spool(int ybegin, int yend, const void *rows);
    bool save();
    void discard();

    std::string name_;
    Temporary spool_;
    std::unique_ptr<PendingOutput> output_;  // null for a proxy
    PictureShape shape_;
    int depth_ = -1;  // -1: natural, 0: the smallest that holds the picture
    bool runLength_ = false;
    bool dissociate_ = false;
    std::vector<uint8_t> written_;  // a flag for each row spooled
    uint32_t rowsWritten_ = 0;
    std::vector<unsigned char> scratch_;
};

bool RasOutput::open(const std::string &name, const ImageSpec &spec, OpenMode mode) {
    discard();
    if (mode != Create) return fail("a raster file holds one picture: no subimages or MIP levels");
    if (spec.nchannels != 1 && spec.nchannels != 3 && spec.nchannels != 4)
        return fail("a raster file holds 1, 3 or 4 channels, not " +
                    std::to_string(spec.nchannels));
    if (spec.width < 1 || spec.height < 1 || spec.depth > 1)
        return fail("a raster file holds a flat picture of at least one pixel");
    const int depth = spec.get_int_attribute("ras:depth", -1);
    if (depth != -1 && depth != 0 && !isFileDepth(depth))
        return fail(
            "ras:depth is 1, 4, 8, 24 or 32 (0: the smallest that holds the picture), not " +
            std::to_string(depth));
    m_spec = spec;
    m_spec.set_format(TypeDesc::UINT8);
    m_spec.tile_width = m_spec.tile_height = m_spec.tile_depth = 0;
    depth_ = depth;
    runLength_ = OIIO::Strutil::iequals(spec.get_string_attribute("compression"), "rle");
    dissociate_ = spec.nchannels == 4 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    shape_ = {};
    shape_.width = static_cast<uint32_t>(spec.width);
    shape_.height = static_cast<uint32_t>(spec.height);
    shape_.kind = spec.nchannels == 1   ? PictureKind::Gray
                  : spec.nchannels == 3 ? PictureKind::Rgb
                                        : PictureKind::Rgba;
    name_ = name;

    std::string error;
    ioproxy_retrieve_from_config(spec);
    if (ioproxy() == nullptr) {
        output_ = std::make_unique<PendingOutput>();
        if (!output_->open(name, error)) {
            output_.reset();
            return fail(name + ": " + error);
        }
    }
    if (!createTemporary(temporaryFolder(), true, spool_, error)) {
        discard();
        return fail(name + ": cannot spool the rows: " + error);
    }
    written_.assign(shape_.height, 0);
    rowsWritten_ = 0;
    return true;
}

bool RasOutput::spool(int ybegin, int yend, const void *rows) {
    const size_t rowBytes = static_cast<size_t>(shape_.rowBytes());
    const auto *bytes = static_cast<const uint8_t *>(rows);
    for (size_t done = 0, all = rowBytes * static_cast<size_t>(yend - ybegin); done < all;) {
        const off_t at = static_cast<off_t>(static_cast<size_t>(ybegin) * rowBytes + done);
        const ssize_t n = ::pwrite(spool_.fd, bytes + done, all - done, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(name_ + ": cannot spool the rows: " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    for (int y = ybegin; y < yend; ++y) {
        rowsWritten_ += written_[static_cast<size_t>(y)] == 0;
        written_[static_cast<size_t>(y)] = 1;
    }
    return true;
}

bool RasOutput::write_scanline(int y, int z, TypeDesc format, const void *data,
                               OIIO::stride_t xstride) {
    return write_scanlines(y, y + 1, z, format, data, xstride, OIIO::AutoStride);
}

bool RasOutput::write_scanlines(int ybegin, int yend, int z, TypeDesc format, const void *data,
                                OIIO::stride_t xstride, OIIO::stride_t ystride) {
    if (spool_.fd < 0) return fail("no raster file is open");
    if (ybegin < 0 || yend > m_spec.height || ybegin >= yend || z != 0)
        return fail("no scanlines " + std::to_string(ybegin) + " to " + std::to_string(yend) +
                    " in a picture of " + std::to_string(m_spec.height));
    const void *rows = to_native_rectangle(0, m_spec.width, ybegin, yend, 0, 1, format, data,
                                           xstride, ystride, OIIO::AutoStride, scratch_);
    return rows != nullptr && spool(ybegin, yend, rows);
}

bool RasOutput::save() {
    if (rowsWritten_ < shape_.height)
        return fail(name_ + ": only " + std::to_string(rowsWritten_) + " of " +
                    std::to_string(shape_.height) + " scanlines were written: no file");
    SpoolSource source(spool_.fd, shape_, dissociate_);
    RasterSave save;
    HostFailure failure;
    const DepthRule rule = depth_ == 0 ? DepthRule::SmallestExact : DepthRule::Natural;
    if (!save.prepare(source, depth_ < 0 ? 0 : depth_, failure, rule))
        return fail(name_ + ": " + failureText(failure, DepthOption));
    std::string error;
    if (output_) {
        output_->reserve(save.fileEstimate());
        if (!save.write(output_->temporaryPath(), runLength_, failure))
            return fail(name_ + ": " + failureText(failure, DepthOption));
        if (!output_->commit(error)) return fail(name_ + ": " + error);
        return true;
    }
    PrivateFile file;
    if (!file.create(error)) return fail(error);
    if (!save.write(file.path(), runLength_, failure))
        return fail(failureText(failure, DepthOption));
    OIIO::Filesystem::IOProxy &proxy = *ioproxy();
    const bool copied = file.copyOut(
        [&proxy](const uint8_t *bytes, size_t count, std::string &why) {
            if (proxy.write(bytes, count) == count) return true;
            why = "cannot write the output: the proxy took fewer bytes than it was given";
            return false;
        },
        error);
    return copied || fail(error);
}

void RasOutput::discard() {
    if (spool_.fd >= 0) ::close(spool_.fd);
    spool_ = {};
    output_.reset();
    written_.clear();
    rowsWritten_ = 0;
    ioproxy_clear();
}

bool RasOutput::close() {
    if (spool_.fd < 0) return true;
    bool saved = false;
    try {
        saved = save();
    } catch (const std::bad_alloc &) {
        saved = fail(name_ + ": not enough memory to save the picture");
    }
    discard();
    return saved;
}

}  // namespace

OIIO::ImageOutput *createRasOutput() { return new RasOutput; }

}  // namespace sunras::oiio
