// Reading PNG files, through libpng (png_write.cpp writes them).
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

}  // namespace sunras
