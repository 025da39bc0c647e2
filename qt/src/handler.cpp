// The raster image I/O handler (handler.h).
#include "handler.h"

#include <climits>
#include <cstdlib>
#include <optional>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QVector>
#include <QVariant>
#include <QtGlobal>

#include "device_file.h"
#include "host_adapter.h"
#include "hostlib/completeness.h"
#include "hostlib/raster_header.h"

Q_LOGGING_CATEGORY(sunrasImageFormat, "sunras.imageformats.ras", QtWarningMsg)

namespace sunras::qt {

struct PreparedInput {
    RasterHeaderFields header;
    DeviceFile file;
    RasterPlan plan;
};

namespace {

// The sub-types of the header's type word; those a write takes come first.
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

std::optional<RasterHeaderFields> peekHeader(QIODevice *device) {
    if (device == nullptr || !device->isReadable()) return std::nullopt;
    const QByteArray head = device->peek(32);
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
    const int given = qEnvironmentVariableIntValue("QT_IMAGEIO_MAXALLOC", &ok);
    return ok ? given : 256;
#endif
}

uint64_t pictureBytes(RowLayout layout, uint32_t width, uint32_t height) {
    return (layoutRowBytes(layout, width) + 3) / 4 * 4 * height;
}

QImage::Format formatOf(RowLayout layout) {
    switch (layout) {
    case RowLayout::Mono: return QImage::Format_Mono;
    case RowLayout::Indexed: return QImage::Format_Indexed8;
    case RowLayout::Gray: return QImage::Format_Grayscale8;
    case RowLayout::Rgb: return QImage::Format_RGB888;
    case RowLayout::Argb: return QImage::Format_ARGB32;
    case RowLayout::Xrgb: return QImage::Format_RGB32;
    }
    return QImage::Format_Invalid;
}

// The picture a planned read fills, its color table set: in storage of
// the plugin's own, which the picture (and its copies) give back when they
// go. Refused over the allocation limit, with the reason in error.
bool allocatePicture(const RasterPlan &plan, QImage &picture, std::string &error) {
    const auto width = static_cast<uint32_t>(plan.info.width);
    const auto height = static_cast<uint32_t>(plan.info.height);
    const uint64_t rowBytes = (layoutRowBytes(plan.layout, width) + 3) / 4 * 4;
    const uint64_t bytes = rowBytes * height;
    const int limit = allocationLimit();
    if (limit > 0 && bytes > (uint64_t(limit) << 20)) {
        error = "the picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels takes " + std::to_string(bytes >> 20) +
                " MB, more than the allocation limit of " + std::to_string(limit) + " MB";
        return false;
    }
    uint8_t *pixels = rowBytes <= INT_MAX ? allocatePixels(bytes) : nullptr;
    if (pixels != nullptr)
        picture = QImage(pixels, plan.info.width, plan.info.height, static_cast<int>(rowBytes),
                         formatOf(plan.layout), freePixels, pixels);
    if (picture.isNull()) {
        if (pixels != nullptr) freePixels(pixels);
        error = "cannot allocate a picture of " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels";
        return false;
    }
    if (!plan.colors.empty())
        picture.setColorTable(QVector<QRgb>(plan.colors.begin(), plan.colors.end()));
    return true;
}

bool isBlackOrWhite(QRgb c) {
    return qAlpha(c) == 255 && ((c & 0xFFFFFFu) == 0 || (c & 0xFFFFFFu) == 0xFFFFFFu);
}

bool opaqueTable(const QVector<QRgb> &table) {
    for (QRgb c : table)
        if (qAlpha(c) != 255) return false;
    return true;
}

// What a QImage is saved from and at which depth: its own rows where the
// file's layout takes them, else a converted copy (kept in converted).
struct SavePlan {
    SaveSource source;
    int32_t depth = 24;
};

void planDeep(const QImage &image, QImage &converted, SavePlan &plan) {
    if (image.hasAlphaChannel()) {
        converted = image.convertToFormat(QImage::Format_ARGB32);
        plan.source.kind = SaveSource::Kind::Argb;
        plan.depth = 32;
    } else if (image.isGrayscale() && image.depth() <= 16) {
        converted = image.convertToFormat(QImage::Format_Grayscale8);
        plan.source.kind = SaveSource::Kind::Gray;
        plan.depth = 8;
    } else {
        converted = image.convertToFormat(QImage::Format_RGB888);
        plan.source.kind = SaveSource::Kind::Rgb;
        plan.depth = 24;
    }
}

// Mono and MonoLSB as 1 bit; an empty color table is black at 0 and white
// at 1, as Qt's own conversions take it.
void planMono(const QImage &image, QImage &converted, SavePlan &plan) {
    converted =
        image.format() == QImage::Format_Mono ? image : image.convertToFormat(QImage::Format_Mono);
    QVector<QRgb> table = converted.colorTable();
    if (table.size() < 2) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    if (!opaqueTable(table)) return planDeep(image, converted, plan);
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    plan.depth = 1;
    if (table[0] == white && table[1] == black) {
        plan.source.kind = SaveSource::Kind::Bilevel;
    } else if (table[0] == black && table[1] == white) {
        plan.source.kind = SaveSource::Kind::Bilevel;
        plan.source.invert = true;
    } else {
        plan.source.kind = SaveSource::Kind::Palette;
        plan.source.paletteDepth = 1;
        plan.source.palette.assign(table.begin(), table.begin() + 2);
    }
}

// Indexed8 as 8 bits with its table, or 1 bit when the table is black and
// white (the indexes in use decide which is which).
void planIndexed(const QImage &image, QImage &converted, SavePlan &plan) {
    const QVector<QRgb> table = image.colorTable();
    if (table.isEmpty() || !opaqueTable(table)) return planDeep(image, converted, plan);
    converted = image;
    plan.source.kind = SaveSource::Kind::Palette;
    plan.source.paletteDepth = 8;
    plan.source.palette.assign(table.begin(), table.end());
    bool blackAndWhite = true;
    for (QRgb c : table) blackAndWhite = blackAndWhite && isBlackOrWhite(c);
    plan.depth = blackAndWhite ? 1 : 8;
}

SavePlan planSave(const QImage &image, QImage &converted) {
    SavePlan plan;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: planMono(image, converted, plan); break;
    case QImage::Format_Indexed8: planIndexed(image, converted, plan); break;
    case QImage::Format_Grayscale8:
        converted = image;
        plan.source.kind = SaveSource::Kind::Gray;
        plan.depth = 8;
        break;
    case QImage::Format_RGB888:
        converted = image;
        plan.source.kind = SaveSource::Kind::Rgb;
        break;
    case QImage::Format_ARGB32:
        converted = image;
        plan.source.kind = SaveSource::Kind::Argb;
        plan.depth = 32;
        break;
    default: planDeep(image, converted, plan); break;
    }
    plan.source.width = converted.width();
    plan.source.height = converted.height();
    return plan;
}

// Where a message says the picture came from or goes to.
std::string where(QIODevice *device) {
    auto *file = qobject_cast<QFile *>(device);
    if (file != nullptr && !file->fileName().isEmpty()) return file->fileName().toStdString();
    return "device";
}

}  // namespace

RasterHandler::RasterHandler() = default;
RasterHandler::~RasterHandler() = default;

bool RasterHandler::canRead(QIODevice *device) {
    if (device == nullptr || !device->isReadable()) return false;
    const QByteArray magic = device->peek(4);
    return magic == QByteArray("\x59\xa6\x6a\x95", 4);
}

bool RasterHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("ras");
    return true;
}

bool RasterHandler::fail(const std::string &reason) const {
    failure_ = reason;
    qCWarning(sunrasImageFormat, "%s: %s", where(device()).c_str(), reason.c_str());
    return false;
}

bool RasterHandler::prepare() const {
    if (input_) return true;
    if (!failure_.empty()) return false;
    const std::optional<RasterHeaderFields> header = peekHeader(device());
    if (!header) return fail("not a raster file (no raster magic, or fewer than 32 bytes)");
    const int limit = allocationLimit();
    const uint64_t least = pictureBytes(layoutFromHeader(*header), header->width, header->height);
    if (limit > 0 && least > (uint64_t(limit) << 20))
        return fail("the header says " + std::to_string(header->width) + " x " +
                    std::to_string(header->height) + " pixels at depth " +
                    std::to_string(header->depth) + ": " + std::to_string(least >> 20) +
                    " MB, more than the allocation limit of " + std::to_string(limit) + " MB");
    auto input = std::make_unique<PreparedInput>();
    input->header = *header;
    std::string error;
    if (!fileOfDevice(*device(), largestFileFor(*header), input->file, error) ||
        !planRaster(input->file.path, input->plan, error))
        return fail(error);
    input_ = std::move(input);
    return true;
}

bool RasterHandler::read(QImage *image) {
    if (image == nullptr || !prepare()) return false;
    RasterPlan &plan = input_->plan;
    QImage picture;
    std::string refusal;
    auto rowAt = [&](int32_t rowIndex) -> uint8_t * {
        if (picture.isNull() && (!refusal.empty() || !allocatePicture(plan, picture, refusal)))
            return nullptr;
        return picture.scanLine(rowIndex);
    };
    PixelDataExtent extent;
    std::string error;
    const bool loaded = readRaster(input_->file.path, plan, rowAt, extent, error);
    if (!refusal.empty()) return fail(refusal);
    if (!loaded) return fail(error);
    // A cut file gives the rows it has, the rest black, as Qt's JPEG and BMP
    // readers do, with a warning that says where the data ends.
    if (!extent.complete())
        qCWarning(sunrasImageFormat, "%s: %s", where(device()).c_str(),
                  describeIncomplete(extent).c_str());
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
    QImage converted;
    SavePlan plan = planSave(image, converted);
    if (converted.isNull()) return fail("cannot convert the picture");
    plan.source.rowAt = [&converted](int32_t rowIndex) {
        return converted.constScanLine(rowIndex);
    };
    DeviceFile file;
    std::string error;
    if (!createMemoryFile(file, error) ||
        !saveRaster(plan.source, plan.depth, runLength, file.path, error) ||
        !copyToDevice(file, *device(), error))
        return fail(error);
    return true;
}

QVariant RasterHandler::option(ImageOption option) const {
    switch (option) {
    case Size: {
        if (input_) return QSize(input_->plan.info.width, input_->plan.info.height);
        const std::optional<RasterHeaderFields> header = peekHeader(device());
        if (!header) return {};
        return QSize(static_cast<int>(header->width), static_cast<int>(header->height));
    }
    case ImageFormat: {
        std::string error;
        if (!prepare()) return QImage::Format_Invalid;
        if (!settleLayout(input_->file.path, input_->plan, error)) {
            fail(error);
            return QImage::Format_Invalid;
        }
        return formatOf(input_->plan.layout);
    }
    case SubType: {
        if (input_) return subTypeOf(input_->header.type);
        const std::optional<RasterHeaderFields> header = peekHeader(device());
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
    case SubType: subType_ = value.toByteArray().toLower(); break;
    default: break;
    }
}

bool RasterHandler::supportsOption(ImageOption option) const {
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
