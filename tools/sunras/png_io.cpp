// PNG files written through libpng.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "image_io.h"

namespace sunras {
namespace {

// Writes a whole picture to an open file as PNG. writePng converts all pixels into one buffer and
// passes a pointer to each row to writePngRows, which makes the libpng calls. When libpng fails,
// onPngError leaves the reason in the PngContext and jumps back into writePngRows, which frees the
// libpng structures and returns false with the reason in error. The file is left open for the
// caller.
struct PngContext {
    char message[200] = {};
};

// libpng does not allow an error handler to return, hence the jump. The message is copied first,
// cut to 199 characters if longer, since its text may not outlive the calls being left.
void onPngError(png_structp png, png_const_charp message) {
    auto *context = static_cast<PngContext *>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

// Given so that libpng does not print warnings to stderr, as its default handler does.
void onPngWarning(png_structp, png_const_charp) {}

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
    // A null info leaves here before setjmp runs. Otherwise setjmp yields 0 now and 1 when
    // onPngError jumps, so it has to come before the calls below that can fail.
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

bool writePng(std::FILE *file, const Picture &picture, std::string &error) {
    // The rows as PNG wants them: bilevel packed to 1 bit (white 1), the
    // palette expanded.
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    uint32_t channels = 3;
    // Rgb and Palette pictures keep the defaults, three channels of 8 bits.
    switch (picture.kind) {
    case PictureKind::Bilevel: colorType = PNG_COLOR_TYPE_GRAY; bitDepth = 1; channels = 1; break;
    case PictureKind::Gray: colorType = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case PictureKind::Rgba: colorType = PNG_COLOR_TYPE_RGB_ALPHA; channels = 4; break;
    default: break;
    }
    // A row of 10 pixels takes (10 + 7) / 8 = 2 bytes as bits and 30 as RGB.
    const size_t rowBytes = bitDepth == 1 ? (size_t{picture.width} + 7) / 8
                                          : size_t{picture.width} * channels;
    // The zero fill matters for bilevel: only white bits are set later, so black pixels and the
    // padding bits rely on it.
    std::vector<uint8_t> pixels(rowBytes * picture.height, 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t *row = pixels.data() + y * rowBytes;
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint64_t i = uint64_t{y} * picture.width + x;
            Rgba c = pixelColor(picture, i);
            if (bitDepth == 1) {
                // Pixel 10 goes to byte 1 under the mask 0x80 >> 2 = 0x20.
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
    // These point into pixels, which must not be resized from here on. Both vectors belong to this
    // frame, which the error jump does not cross, so they are freed normally.
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) rows[y] = pixels.data() + y * rowBytes;

    return writePngRows(file, picture.width, picture.height, bitDepth, colorType, rows, error);
}

}  // namespace sunras
