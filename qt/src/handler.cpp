// The raster image I/O handler (handler.h).
#include "handler.h"

#include <cstring>
#include <optional>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QVariant>
#include <QtGlobal>

#include "device_file.h"
#include "pipeline/pipeline.h"
#include "image_rows.h"
#include "raster/format.h"

// Reads and writes raster pictures for Qt through the shared pipeline. For reading, prepare checks
// the peeked header against the allocation limit, turns the device into a file and opens it; read
// and the ImageFormat option both decode from that one kept input_. A failure is kept as well, and
// makes prepare refuse until a write clears it. Writing runs the other way: the image is planned,
// saved to a memory file, and only then copied to the device.
Q_LOGGING_CATEGORY(sunrasImageFormat, "sunras.imageformats.ras", QtWarningMsg)

namespace sunras::qt {

// Members are destroyed in reverse order, so input goes before the file it reads from.
struct PreparedInput {
    DeviceFile file;
    RasterInput input;
};

namespace {

// The sub-type of each value of the header's type word, and those a write
// takes.
QByteArray subTypeOf(uint32_t type) {
    switch (type) {
    case 0: return "old";
    case 1: return "standard";
    case 2: return "rle";
    case 3: return "rgb";
    case 4: return "tiff";
    case 5: return "iff";
    case 0xFFFF: return "experimental";
    default: return "unknown";
    }
}
const QList<QByteArray> WrittenSubTypes = {"standard", "rle"};

std::optional<RasterHeaderFields> peekHeader(QIODevice *device, const QDeadlineTimer &deadline) {
    if (device == nullptr || !device->isReadable()) return std::nullopt;
    const QByteArray head = peekBytes(*device, raster::RasterHeaderSize, deadline);
    return parseRasterHeader(reinterpret_cast<const uint8_t *>(head.constData()),
                             static_cast<uint64_t>(head.size()));
}

// Qt's limit on the size of a picture a reader allocates, in megabytes (0:
// none). Qt 6 has QImageReader::allocationLimit; under Qt 5 the same
// default, 256 MB, or QT_IMAGEIO_MAXALLOC as Qt 6 reads it.
int allocationLimit() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QImageReader::allocationLimit();
#else
    bool ok = false;
    // ok stays false when the variable is unset or not an integer, and 256 applies; a given 0 is
    // kept and means no limit.
    const int given = qEnvironmentVariableIntValue("QT_IMAGEIO_MAXALLOC", &ok);
    return ok ? given : 256;
#endif
}

// The size a read scaled to wanted makes while the rows arrive: one no
// side of which is larger than the picture's (a larger one is made from
// the decoded picture by Qt); nothing when there is none to make.
std::optional<sunras::ScaledSize> shrunkTo(const QSize &wanted, uint32_t width, uint32_t height) {
    if (!wanted.isValid() || wanted.isEmpty()) return std::nullopt;
    const sunras::ScaledSize size{static_cast<uint32_t>(wanted.width()),
                                  static_cast<uint32_t>(wanted.height())};
    if (size.width > width || size.height > height) return std::nullopt;
    return size;
}

// How a failure names the depth of a save (the picture's format chooses it:
// no option of Qt's sets it).
constexpr const char *DepthOption = "depth ";

// Where a message says the picture came from or goes to.
std::string where(QIODevice *device) {
    auto *file = qobject_cast<QFile *>(device);
    if (file != nullptr && !file->fileName().isEmpty()) return file->fileName().toStdString();
    return "device";
}

}  // namespace

RasterHandler::RasterHandler() = default;
// Defined here, where PreparedInput is complete, because the unique_ptr in the class needs the
// full type to delete it.
RasterHandler::~RasterHandler() = default;

bool RasterHandler::canRead(QIODevice *device) {
    if (device == nullptr || !device->isReadable()) return false;
    const QByteArray magic = peekPresentBytes(*device, sizeof raster::RasterMagic);
    return raster::startsWithRasterMagic(reinterpret_cast<const uint8_t *>(magic.constData()),
                                         static_cast<uint64_t>(magic.size()));
}

bool RasterHandler::canRead() const {
    if (done_ || !canRead(device())) return false;
    setFormat("ras");
    return true;
}

// Returns false so that callers can log, keep the reason and leave in one statement; failure_ is
// mutable because const methods such as prepare end here too.
bool RasterHandler::fail(const std::string &reason) const {
    failure_ = reason;
    qCWarning(sunrasImageFormat, "%s: %s", where(device()).c_str(), reason.c_str());
    return false;
}

const QDeadlineTimer &RasterHandler::deadline() const {
    if (!deadline_) deadline_ = readDeadline();
    return *deadline_;
}

bool RasterHandler::prepare() const {
    if (input_) return true;
    if (!failure_.empty()) return false;
    const std::optional<RasterHeaderFields> header = peekHeader(device(), deadline());
    if (!header) return fail("not a raster file (no raster magic, or fewer than 32 bytes)");
    // Qt's limit is on the picture a read allocates: a scaled one where it
    // is made while the rows arrive.
    const int limit = allocationLimit();
    RasterHeaderFields allocated = *header;
    if (const std::optional<sunras::ScaledSize> size =
            shrunkTo(scaledSize_, header->width, header->height)) {
        allocated.width = size->width;
        allocated.height = size->height;
    }
    const uint64_t least = leastPictureBytes(allocated);
    if (overLimit(least, limit))
        return fail(limitRefusal(allocated.width, allocated.height, least, limit));
    auto prepared = std::make_unique<PreparedInput>();
    std::string error;
    if (!fileOfDevice(*device(), rasterInputLimit(*header), deadline(), prepared->file, error))
        return fail(error);
    HostFailure failure;
    if (!openDeviceFile(prepared->file, prepared->input, failure))
        return fail(failureText(failure, DepthOption));
    input_ = std::move(prepared);
    return true;
}

bool RasterHandler::read(QImage *image) {
    // One picture: a second read has nothing to give.
    if (image == nullptr || done_) return false;
    done_ = true;
    if (!prepare()) return false;
    QImageSink sink(allocationLimit());
    HostFailure failure;
    const FileInfoRecord &info = input_->input.info();
    const std::optional<sunras::ScaledSize> shrunk = shrunkTo(
        scaledSize_, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height));
    const DecodeOutcome done = shrunk ? decodeRasterScaled(input_->input, sink, *shrunk, failure)
                                      : decodeRaster(input_->input, sink, failure);
    if (done.result != DecodeResult::Done) return fail(failureText(failure, DepthOption));
    // A cut file gives the rows it has, the rest black, as Qt's JPEG and BMP
    // readers do, with a warning that says where the data ends.
    if (done.extent && !done.extent->complete())
        qCWarning(sunrasImageFormat, "%s: %s", where(device()).c_str(),
                  describeIncomplete(*done.extent).c_str());
    // A 32-bit file whose rows fit both pad layouts: which one was taken,
    // as a warning.
    if (done.ambiguousPad)
        qCWarning(sunrasImageFormat, "%s: %s", where(device()).c_str(),
                  ambiguousPadText(done.pads, *done.ambiguousPad).c_str());
    QImage &picture = sink.image();
    if (scaledSize_.isValid() && scaledSize_ != picture.size())
        picture = picture.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = picture;
    return true;
}

bool RasterHandler::write(const QImage &image) {
    failure_.clear();
    if (image.isNull()) return fail("no picture to write");
    if (!subType_.isEmpty() && !WrittenSubTypes.contains(subType_))
        return fail("sub-type " + subType_.toStdString() + " cannot be written (standard or rle)");
    const bool runLength = compression_ > 0 || subType_ == "rle";
    QImageSource source(image);
    if (source.depth() == 0) return fail("cannot convert the picture");
    RasterSave save;
    HostFailure failure;
    PrivateFile file;
    std::string error;
    if (!save.prepare(source, source.depth(), failure))
        return fail(failureText(failure, DepthOption));
    if (!file.create(error)) return fail(error);
    if (!save.write(file.path(), runLength, failure))
        return fail(failureText(failure, DepthOption));
    if (!copyToDevice(file, *device(), error)) return fail(error);
    if (save.warning())
        qCWarning(sunrasImageFormat, "%s: %s", where(device()).c_str(), save.warning()->c_str());
    return true;
}

QVariant RasterHandler::option(ImageOption option) const {
    switch (option) {
    case Size: {
        if (input_) return QSize(input_->input.info().width, input_->input.info().height);
        const std::optional<RasterHeaderFields> header = peekHeader(device(), deadline());
        if (!header) return {};
        return QSize(static_cast<int>(header->width), static_cast<int>(header->height));
    }
    case ImageFormat: {
        // The kind is settled before the first row (by a look at the rows
        // where the palette or the pad lane needs one).
        if (!prepare()) return QImage::Format_Invalid;
        // Only the choices of the sink a read uses count: it is given nothing.
        const QImageSink like(0);
        PictureShape shape;
        HostFailure failure;
        if (decodeShape(input_->input, like, shape, failure) != DecodeResult::Stopped) {
            fail(failureText(failure, DepthOption));
            return QImage::Format_Invalid;
        }
        return formatOf(shape);
    }
    case SubType: {
        if (input_) return subTypeOf(input_->input.header().type);
        const std::optional<RasterHeaderFields> header = peekHeader(device(), deadline());
        return header ? QVariant(subTypeOf(header->type)) : QVariant(subType_);
    }
    case SupportedSubTypes: return QVariant::fromValue(WrittenSubTypes);
    case CompressionRatio: return compression_;
    case ScaledSize: return scaledSize_;
    default: return {};
    }
}

void RasterHandler::setOption(ImageOption option, const QVariant &value) {
    switch (option) {
    case ScaledSize: scaledSize_ = value.toSize(); break;
    case CompressionRatio: compression_ = value.toInt(); break;
    // Lower case makes "RLE" match the written sub-types, which write compares exactly.
    case SubType: subType_ = value.toByteArray().toLower(); break;
    default: break;
    }
}

bool RasterHandler::supportsOption(ImageOption option) const {
    // Keep this list in step with option, which answers the same six; setOption takes only
    // ScaledSize, CompressionRatio and SubType and ignores the rest.
    switch (option) {
    case Size:
    case ImageFormat:
    case ScaledSize:
    case SubType:
    case SupportedSubTypes:
    case CompressionRatio: return true;
    default: return false;
    }
}

}  // namespace sunras::qt
