// PNG files, through libpng.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "image_io.h"

namespace sunras {
namespace {

struct PngContext {
    const std::vector<uint8_t> *bytes = nullptr;
    size_t position = 0;
    char message[200] = {};
};

void onPngError(png_structp png, png_const_charp message) {
    auto *context = static_cast<PngContext *>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, size_t count) {
    auto *context = static_cast<PngContext *>(png_get_io_ptr(png));
    if (context->bytes->size() - context->position < count) png_error(png, "the file is cut short");
    std::memcpy(out, context->bytes->data() + context->position, count);
    context->position += count;
}

// The libpng part of a write, on its own so that nothing it uses changes
// after setjmp.
bool writePngRows(std::FILE *file, uint32_t width, uint32_t height, int bitDepth, int colorType,
                  std::vector<png_bytep> &rows, std::string &error) {
    PngContext context;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = std::string("writing the PNG file failed: ") + context.message;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool readPng(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    PngContext context;
    context.bytes = &bytes;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::vector<Rgb> palette;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = std::string("not a readable PNG file: ") + context.message;
        return false;
    }
    png_set_read_fn(png, &context, readFromMemory);
    png_set_user_limits(png, 65535, 65535);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    PictureKind kind;
    if (transparency) {
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        kind = PictureKind::Rgba;
    } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png);
        kind = PictureKind::Palette;
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        for (int i = 0; i < count; ++i)
            palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
    } else if (colorType == PNG_COLOR_TYPE_GRAY) {
        png_set_expand_gray_1_2_4_to_8(png);
        kind = bitDepth == 1 ? PictureKind::Bilevel : PictureKind::Gray;
    } else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
        kind = PictureKind::Rgba;
    } else {
        kind = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? PictureKind::Rgba : PictureKind::Rgb;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const int sampleBits = png_get_bit_depth(png, info);
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    picture.width = width;
    picture.height = height;
    picture.kind = kind;
    picture.palette = palette;
    const size_t count = size_t{width} * height * samplesPerPixel(kind);
    picture.samples.resize(count);
    if (sampleBits == 16) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t v = (uint32_t{pixels[2 * i]} << 8) | pixels[2 * i + 1];
            auto sample = eightBitSample(v, 65535);
            if (!sample) {
                error = "the PNG file has 16-bit samples that 8 bits cannot hold exactly: "
                        "convert it to 8 bits first";
                return false;
            }
            picture.samples[i] = *sample;
        }
    } else {
        std::memcpy(picture.samples.data(), pixels.data(), count);
    }
    if (kind == PictureKind::Palette) {
        for (uint8_t index : picture.samples) {
            if (index >= palette.size()) {
                error = "the PNG file has pixels outside its palette";
                return false;
            }
        }
    }
    return true;
}

bool writePng(std::FILE *file, const Picture &picture, std::string &error) {
    // The rows as PNG wants them: bilevel packed to 1 bit (white 1), the
    // palette expanded.
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    uint32_t channels = 3;
    switch (picture.kind) {
    case PictureKind::Bilevel: colorType = PNG_COLOR_TYPE_GRAY; bitDepth = 1; channels = 1; break;
    case PictureKind::Gray: colorType = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case PictureKind::Rgba: colorType = PNG_COLOR_TYPE_RGB_ALPHA; channels = 4; break;
    default: break;
    }
    const size_t rowBytes = bitDepth == 1 ? (size_t{picture.width} + 7) / 8
                                          : size_t{picture.width} * channels;
    std::vector<uint8_t> pixels(rowBytes * picture.height, 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t *row = pixels.data() + y * rowBytes;
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint64_t i = uint64_t{y} * picture.width + x;
            Rgba c = pixelColor(picture, i);
            if (bitDepth == 1) {
                if (c.red != 0) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
            } else if (channels == 1) {
                row[x] = c.red;
            } else {
                uint8_t *p = row + size_t{x} * channels;
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
                if (channels == 4) p[3] = c.alpha;
            }
        }
    }
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) rows[y] = pixels.data() + y * rowBytes;

    return writePngRows(file, picture.width, picture.height, bitDepth, colorType, rows, error);
}

}  // namespace sunras
