// PNG files read a row at a time through libpng.
#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

#include "image_io.h"
#include "image_reader.h"

namespace sunras {
namespace {

// Deflate packs at most 1032 bytes into one; a header claiming more
// pixel data than that from the bytes left is refused before any row.
constexpr uint64_t DeflateLargestRatio = 1032;

struct PngContext {
    ByteSource *source = nullptr;
    char message[200] = {};
    int readFailed = 0;  // the system's error of a failed read
};

void onPngError(png_structp png, png_const_charp message) {
    auto *context = static_cast<PngContext *>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void readFromSource(png_structp png, png_bytep out, size_t count) {
    auto *context = static_cast<PngContext *>(png_get_io_ptr(png));
    if (context->source->read(out, count) == count) return;
    if (int error = context->source->readError(); error != 0) {
        context->readFailed = error;
        png_error(png, "reading the file failed");
    }
    png_error(png, "the file is cut short");
}

// The libpng calls that may end in png_error, each in a function of its
// own that holds the setjmp and calls libpng alone: nothing they use
// changes after setjmp, and no object with a destructor lives in a frame
// that the longjmp crosses.
bool protectedReadInfo(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// The transformations that deliver a file's samples as the picture's kind.
enum class PngTransform {
    None,
    TransparencyToAlpha,  // tRNS expanded to an alpha channel, gray to RGB
    PackedIndexes,        // palette indexes one a byte
    NarrowGray,           // gray of 1, 2 or 4 bits widened to 8
    GrayAlphaToRgba,
};

// The transformation, then libpng's row layout with it; passes is the
// number of interlace passes.
bool protectedTransform(png_structp png, png_infop info, PngTransform transform, int *passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    switch (transform) {
    case PngTransform::TransparencyToAlpha:
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        break;
    case PngTransform::PackedIndexes: png_set_packing(png); break;
    case PngTransform::NarrowGray: png_set_expand_gray_1_2_4_to_8(png); break;
    case PngTransform::GrayAlphaToRgba: png_set_gray_to_rgb(png); break;
    case PngTransform::None: break;
    }
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool protectedReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool protectedReadImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

class PngReader final : public ImageReader {
public:
    PngReader(ByteSource &source, const ReadOptions &options) : strict_(options.strict) {
        context_.source = &source;
    }
    ~PngReader() override {
        if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
    }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    bool open(std::string &error);
    bool readRow(uint8_t *samples, std::string &error) override;

private:
    std::string failure() const {
        if (context_.readFailed != 0)
            return std::string("reading the file failed: ") + std::strerror(context_.readFailed);
        if (pngSaysOutOfMemory(context_.message)) return "not enough memory to read the PNG file";
        return std::string("not a readable PNG file: ") + context_.message;
    }
    bool readInterlaced(std::string &error);
    PngTransform chooseKind();
    bool expandIndexes(const uint8_t *indexes, uint8_t *samples, std::string &error) const;

    PngContext context_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool strict_;
    bool wide_ = false;  // 16-bit samples
    // A palette with transparency: indexes, checked against the palette
    // and expanded here to RGBA (libpng's expansion makes an index past the
    // palette opaque black).
    bool indexedAlpha_ = false;
    std::vector<uint8_t> colors_;  // RGBA of each palette entry
    bool interlaced_ = false;
    size_t rowBytes_ = 0;  // a row as libpng hands it
    uint32_t nextRow_ = 0;
    std::vector<uint8_t> row_;      // one row as libpng hands it
    std::vector<uint8_t> picture_;  // interlaced: every row
};

bool PngReader::open(std::string &error) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context_, onPngError, onPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
        error = "not enough memory to read the PNG file";
        return false;
    }
    png_set_read_fn(png_, &context_, readFromSource);
    // Any size a PNG holds is read from its header: one too large for a
    // raster file is refused below, in words that say why.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (!protectedReadInfo(png_, info_)) {
        error = failure();
        return false;
    }
    const png_uint_32 width = png_get_image_width(png_, info_);
    const png_uint_32 height = png_get_image_height(png_, info_);
    if (auto refusal = sideRefusal(width, height)) {
        error = *refusal;
        return false;
    }

    // The pixel data the header claims, against what the file can hold.
    const uint64_t claimed = uint64_t{height} * (png_get_rowbytes(png_, info_) + 1);
    if (auto held = context_.source->remaining(); held && claimed / DeflateLargestRatio > *held) {
        error = "the file is cut short: its header says " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels, more than the " + std::to_string(*held) +
                " bytes that follow can hold";
        return false;
    }

    header_.width = width;
    header_.height = height;
    int passes = 1;
    if (!protectedTransform(png_, info_, chooseKind(), &passes)) {
        error = failure();
        return false;
    }
    interlaced_ = passes > 1;
    rowBytes_ = png_get_rowbytes(png_, info_);
    wide_ = png_get_bit_depth(png_, info_) == 16;
    if (!interlaced_) row_.resize(rowBytes_);
    return true;
}

// The picture's kind and maxval (and palette) from the file's color type,
// and the transformation that delivers its samples.
PngTransform PngReader::chooseKind() {
    const int colorType = png_get_color_type(png_, info_);
    const int bitDepth = png_get_bit_depth(png_, info_);
    const bool transparency = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    header_.maxValue = bitDepth == 16 ? 65535 : 255;
    if (transparency && colorType == PNG_COLOR_TYPE_PALETTE) {
        header_.kind = PictureKind::Rgba;
        indexedAlpha_ = true;
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png_, info_, &entries, &count);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        png_get_tRNS(png_, info_, &alpha, &alphaCount, nullptr);
        for (int i = 0; i < count; ++i) {
            uint8_t opacity = i < alphaCount && alpha != nullptr ? alpha[i] : 255;
            colors_.insert(colors_.end(),
                           {entries[i].red, entries[i].green, entries[i].blue, opacity});
        }
        return PngTransform::PackedIndexes;
    }
    if (transparency) {
        header_.kind = PictureKind::Rgba;
        return PngTransform::TransparencyToAlpha;
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        header_.kind = PictureKind::Palette;
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png_, info_, &entries, &count);
        for (int i = 0; i < count; ++i)
            header_.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
        return PngTransform::PackedIndexes;
    }
    if (colorType == PNG_COLOR_TYPE_GRAY) {
        header_.kind = bitDepth == 1 ? PictureKind::Bilevel : PictureKind::Gray;
        return PngTransform::NarrowGray;
    }
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        header_.kind = PictureKind::Rgba;
        return PngTransform::GrayAlphaToRgba;
    }
    header_.kind = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? PictureKind::Rgba : PictureKind::Rgb;
    return PngTransform::None;
}

bool PngReader::readInterlaced(std::string &error) {
    try {
        picture_.resize(rowBytes_ * header_.height);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for the interlaced picture of " + std::to_string(header_.width) +
                " x " + std::to_string(header_.height) + " pixels";
        return false;
    }
    std::vector<png_bytep> rows(header_.height);
    for (uint32_t y = 0; y < header_.height; ++y) rows[y] = picture_.data() + y * rowBytes_;
    if (!protectedReadImage(png_, rows.data())) {
        error = failure();
        return false;
    }
    return true;
}

bool PngReader::readRow(uint8_t *samples, std::string &error) {
    if (nextRow_ >= header_.height) {
        error = "the picture has no more rows";
        return false;
    }
    const uint8_t *row = nullptr;
    if (interlaced_) {
        if (nextRow_ == 0 && !readInterlaced(error)) return false;
        row = picture_.data() + size_t{nextRow_} * rowBytes_;
    } else {
        // 8-bit rows go straight to the samples.
        png_bytep into = wide_ || indexedAlpha_ ? row_.data() : samples;
        if (!protectedReadRow(png_, into)) {
            error = failure();
            return false;
        }
        row = into;
    }
    ++nextRow_;
    if (indexedAlpha_) return expandIndexes(row, samples, error);
    const size_t count = size_t{header_.width} * samplesPerPixel(header_.kind);
    if (wide_) {
        // round(v * 255 / 65535) is round(v / 257); only multiples of 257 come back.
        uint64_t changed = 0;
        for (size_t i = 0; i < count; ++i) {
            uint32_t v = (uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
            uint32_t eight = (v + 128) / 257;
            samples[i] = static_cast<uint8_t>(eight);
            changed += eight * 257 != v;
        }
        rounded_ += changed;
        if (changed != 0 && strict_) {
            error =
                "the file has 16-bit samples that 8 bits cannot hold exactly, and --strict "
                "refuses to round them";
            return false;
        }
    } else if (row != samples) {
        std::memcpy(samples, row, count);
    }
    if (header_.kind == PictureKind::Palette) {
        uint32_t highest = 0;
        for (size_t i = 0; i < count; ++i) highest = std::max<uint32_t>(highest, samples[i]);
        if (highest >= header_.palette.size()) {
            error = "the PNG file has pixels outside its palette";
            return false;
        }
    }
    return true;
}

// A row of palette indexes as RGBA; an index past the palette is refused.
bool PngReader::expandIndexes(const uint8_t *indexes, uint8_t *samples, std::string &error) const {
    const size_t entries = colors_.size() / 4;
    for (uint32_t x = 0; x < header_.width; ++x) {
        if (indexes[x] >= entries) {
            error = "the PNG file has pixels outside its palette";
            return false;
        }
        std::memcpy(samples + 4 * size_t{x}, colors_.data() + 4 * size_t{indexes[x]}, 4);
    }
    return true;
}

}  // namespace

std::unique_ptr<ImageReader> openPngReader(ByteSource &source, const ReadOptions &options,
                                           std::string &error) {
    auto reader = std::make_unique<PngReader>(source, options);
    if (!reader->open(error)) return nullptr;
    return reader;
}

}  // namespace sunras
