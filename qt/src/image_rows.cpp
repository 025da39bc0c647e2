// QImages as the pipeline's sink and source (image_rows.h).
#include "image_rows.h"

#include <climits>
#include <new>

#include <QPixelFormat>
#include <QVector>

#include "pipeline/pipeline.h"

namespace sunras::qt {
namespace {

// QImage calls this through its cleanup pointer, so it takes a void pointer. The storage comes
// from new uint8_t[], so the cast and the array form of delete must match that; null does nothing,
// which start relies on when its allocation failed.
void freePixels(void *pixels) { delete[] static_cast<uint8_t *>(pixels); }

// QImage rows here start on 32-bit boundaries, so the bits are rounded up to whole words: 10
// pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, 32 bytes.
uint64_t alignedRow(uint64_t bits) { return (bits + 31) / 32 * 4; }

// An empty table counts as opaque, so callers deal with missing colors themselves.
bool opaqueTable(const QVector<QRgb> &table) {
    for (QRgb c : table)
        if (qAlpha(c) != 255) return false;
    return true;
}

// 0 for black, 255 for white, -1 for any other color.
int blackOrWhite(QRgb c) {
    if (qAlpha(c) != 255) return -1;
    if ((c & 0xFFFFFFu) == 0) return 0;
    if ((c & 0xFFFFFFu) == 0xFFFFFFu) return 255;
    return -1;
}

// Alpha is dropped here, so the callers pass tables that opaqueTable has accepted.
std::vector<Rgb> colorsOf(const QVector<QRgb> &table) {
    std::vector<Rgb> colors;
    for (QRgb c : table)
        colors.push_back({static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                          static_cast<uint8_t>(qBlue(c))});
    return colors;
}

}  // namespace

QImage::Format formatOf(const PictureShape &shape) {
    switch (shape.kind) {
    case PictureKind::Bilevel: return QImage::Format_Mono;
    case PictureKind::Palette: return QImage::Format_Indexed8;
    case PictureKind::Gray: return QImage::Format_Grayscale8;
    case PictureKind::Rgb:
        return shape.fileDepth == 32 ? QImage::Format_RGB32 : QImage::Format_RGB888;
    case PictureKind::Rgba: return QImage::Format_ARGB32;
    }
    return QImage::Format_Invalid;
}

uint64_t leastPictureBytes(const RasterHeaderFields &header) {
    // Depth 4 counts as 8 bits because its indexes are held one to a byte in Format_Indexed8. A
    // 100 x 10 picture of depth 1 needs 16 bytes a row, 160 in all.
    const uint64_t bitsPerPixel = header.depth == 1 ? 1 : header.depth <= 8 ? 8 : header.depth;
    return alignedRow(bitsPerPixel * header.width) * header.height;
}

bool overLimit(uint64_t bytes, int limitMegabytes) {
    // A picture of exactly the limit passes: with 128 MB, 134217728 bytes are accepted and one
    // more is refused.
    return limitMegabytes > 0 && bytes > (uint64_t(limitMegabytes) << 20);
}

std::string limitRefusal(uint64_t width, uint64_t height, uint64_t bytes, int limitMegabytes) {
    return "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels takes " + std::to_string(bytes >> 20) +
           " MB, more than the allocation limit of " + std::to_string(limitMegabytes) + " MB";
}

// The size is worked out in 64 bits and held against the limit before anything is allocated. The
// shape is also an output: for black and white pictures the bit order wanted is written back into
// it.
bool QImageSink::start(PictureShape &shape, std::string &error) {
    const QImage::Format format = formatOf(shape);
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    const uint64_t rowBytes = alignedRow(uint64_t{shape.width} * static_cast<uint32_t>(bits));
    const uint64_t bytes = rowBytes * shape.height;
    if (overLimit(bytes, limitMegabytes_)) {
        error = limitRefusal(shape.width, shape.height, bytes, limitMegabytes_);
        return false;
    }
    uint8_t *pixels = nullptr;
    // QImage takes the row length as an int, and size_t may be narrower than 64 bits. A size that
    // fails either test leaves pixels null and ends in the same error as a failed allocation.
    if (rowBytes <= INT_MAX && bytes <= SIZE_MAX) {
        pixels = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
        if (pixels != nullptr) adviseHugePages(pixels, static_cast<size_t>(bytes));
    }
    // The picture and its copies give the storage back when the last goes.
    if (pixels != nullptr)
        image_ = QImage(pixels, static_cast<int>(shape.width), static_cast<int>(shape.height),
                        static_cast<int>(rowBytes), format, freePixels, pixels);
    // Null here means there was no storage or QImage did not accept it; in the second case the
    // storage is still ours to free.
    if (image_.isNull()) {
        freePixels(pixels);
        error = "cannot allocate a picture of " + std::to_string(shape.width) + " x " +
                std::to_string(shape.height) + " pixels";
        return false;
    }
    if (shape.kind == PictureKind::Bilevel) {
        // This and the color table must agree: a 1 bit is black, so index 0 is white and index 1
        // black.
        shape.packedBits = PackedBits::BlackIsOne;
        image_.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    } else if (shape.kind == PictureKind::Palette) {
        // Every index a row can hold has a color: black past the palette's end.
        QVector<QRgb> table(1 << (shape.fileDepth < 8 ? shape.fileDepth : 8), qRgb(0, 0, 0));
        // The table has 16 entries at depth 4, so a palette of 10 colors leaves indexes 10 to 15
        // black; palette entries beyond the table are dropped.
        for (size_t i = 0; i < shape.palette.size() && i < size_t(table.size()); ++i)
            table[static_cast<int>(i)] =
                qRgb(shape.palette[i].red, shape.palette[i].green, shape.palette[i].blue);
        image_.setColorTable(table);
    }
    shape_ = shape;
    // The 32-bit formats hold native words instead of sample bytes, so their rows have to pass
    // through row to be packed.
    direct_ = shape.kind != PictureKind::Rgba && format != QImage::Format_RGB32;
    return true;
}

// scanLine detaches, so a copy of the image taken while rows still arrive would make Qt duplicate
// all the pixels.
uint8_t *QImageSink::rowSpace(uint32_t y) {
    return direct_ ? image_.scanLine(static_cast<int>(y)) : nullptr;
}

bool QImageSink::row(const uint8_t *samples, uint32_t y, std::string &) {
    if (direct_) return true;
    auto *out = reinterpret_cast<QRgb *>(image_.scanLine(static_cast<int>(y)));
    if (shape_.kind == PictureKind::Rgba) {
        // Samples 10 20 30 40 (hex) become the word 0x40102030.
        for (uint32_t x = 0; x < shape_.width; ++x, samples += 4)
            out[x] = qRgba(samples[0], samples[1], samples[2], samples[3]);
    } else {
        // qRgb sets the top byte to 0xFF, so samples 10 20 30 (hex) become 0xFF102030.
        for (uint32_t x = 0; x < shape_.width; ++x, samples += 3)
            out[x] = qRgb(samples[0], samples[1], samples[2]);
    }
    return true;
}

QImageSource::QImageSource(const QImage &image) {
    switch (image.format()) {
    case QImage::Format_Mono:
    // Converting MonoLSB first leaves one bit order, leftmost pixel in the highest bit, for
    // nextRow to unpack.
    case QImage::Format_MonoLSB: fromMono(image.convertToFormat(QImage::Format_Mono)); break;
    case QImage::Format_Indexed8: fromIndexed(image); break;
    case QImage::Format_Grayscale8:
        image_ = image;
        shape_.kind = PictureKind::Gray;
        depth_ = 8;
        break;
    case QImage::Format_RGB888:
        image_ = image;
        shape_.kind = PictureKind::Rgb;
        depth_ = 24;
        break;
    default: fromDeep(image); break;
    }
    // A failed conversion leaves a null image, whatever depth the helper has set. Width and height
    // then come out as 0, so nextRow has no row to give.
    if (image_.isNull()) depth_ = 0;
    shape_.width = static_cast<uint32_t>(image_.width());
    shape_.height = static_cast<uint32_t>(image_.height());
    row_.resize(shape_.width);
}

// Black and white as 1 bit, white at 0 (the file's own reading of a 1-bit
// file without a map); two other colors as 1 bit with a palette of them.
// An empty color table is black at 0 and white at 1, as Qt takes it.
void QImageSource::fromMono(const QImage &image) {
    QVector<QRgb> table = image.colorTable();
    if (table.size() < 2) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    // One bit a pixel has no place for alpha, so a table with any translucent color takes the
    // 32-bit path.
    if (!opaqueTable(table)) return fromDeep(image);
    image_ = image;
    unpack_ = true;
    depth_ = 1;
    const int zero = blackOrWhite(table[0]), one = blackOrWhite(table[1]);
    // Bilevel rows carry gray samples, so a table of white, black gives bit_ = {255, 0}. With any
    // other color the bits stand for themselves as palette indexes.
    if (zero >= 0 && one >= 0) {
        shape_.kind = PictureKind::Bilevel;
        bit_ = {static_cast<uint8_t>(zero), static_cast<uint8_t>(one)};
    } else {
        shape_.kind = PictureKind::Palette;
        shape_.palette = colorsOf(table.mid(0, 2));
        bit_ = {0, 1};
    }
}

void QImageSource::fromIndexed(const QImage &image) {
    const QVector<QRgb> table = image.colorTable();
    if (table.isEmpty() || table.size() > 256 || !opaqueTable(table)) return fromDeep(image);
    image_ = image;
    shape_.kind = PictureKind::Palette;
    shape_.palette = colorsOf(table);
    bool blackAndWhite = true;
    for (QRgb c : table) blackAndWhite = blackAndWhite && blackOrWhite(c) >= 0;
    // Only the depth changes: the rows stay one index byte a pixel with the whole table. Every
    // entry counts, used or not, so a single gray one keeps 8 bits.
    depth_ = blackAndWhite ? 1 : 8;
}

// Any other format converted by Qt: with alpha to 32 bits, gray formats to
// 8 bits, the rest to 24 bits.
void QImageSource::fromDeep(const QImage &image) {
    unpack_ = false;
    if (image.hasAlphaChannel()) {
        // RGBA8888 is stored as red, green, blue, alpha bytes on every platform, unlike the native
        // words of ARGB32, so nextRow can hand out its lines as they are.
        image_ = image.convertToFormat(QImage::Format_RGBA8888);
        shape_.kind = PictureKind::Rgba;
        depth_ = 32;
    } else if (image.pixelFormat().colorModel() == QPixelFormat::Grayscale) {
        image_ = image.convertToFormat(QImage::Format_Grayscale8);
        shape_.kind = PictureKind::Gray;
        depth_ = 8;
    } else {
        image_ = image.convertToFormat(QImage::Format_RGB888);
        shape_.kind = PictureKind::Rgb;
        depth_ = 24;
    }
}

// Each call moves on one row until rewind. For unpacked rows the pointer is to row_, which the
// next call overwrites.
const uint8_t *QImageSource::nextRow(std::string &error) {
    if (next_ >= shape_.height) {
        error = "no row " + std::to_string(next_) + " in the picture";
        return nullptr;
    }
    const uint8_t *line = image_.constScanLine(static_cast<int>(next_++));
    if (!unpack_) return line;
    // Pixel 10 is bit 2 of byte 1. Stopping at the width keeps the fill bits at the end of the
    // line out of the row.
    for (uint32_t x = 0; x < shape_.width; ++x) row_[x] = bit_[pixelBit(line[x / 8], x % 8)];
    return row_.data();
}

}  // namespace sunras::qt
