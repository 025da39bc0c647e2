// Writing PNG files row by row, through libpng's row interface, into an
// output stream.
#include <cctype>
#include <csetjmp>
#include <cstdio>

#include <png.h>

#include "image_write.h"

namespace sunras {
namespace {

// Streams a picture into an OutputStream as a PNG, one row at a time. startPng turns the plan into
// a bit depth and color type and returns a writer whose start has already sent the header and any
// palette; the caller then fills rowSpace and calls putRow for each row from top to bottom, and
// finish last. libpng's bytes reach the stream through writeToStream. An error in libpng or the
// stream lands in onWriteError, which keeps the text in the writer's message_ and jumps back to
// the method that made the call, which returns false.
void onWriteError(png_structp png, png_const_charp message) {
    auto *text = static_cast<std::string *>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void onWriteWarning(png_structp, png_const_charp) {}

// The stream may write blocks on another thread, so the failure seen here can belong to an earlier
// block. png_error does not return.
void writeToStream(png_structp png, png_bytep bytes, size_t count) {
    auto *out = static_cast<OutputStream *>(png_get_io_ptr(png));
    out->write(bytes, count);
    if (out->failed()) png_error(png, "the output cannot be written");
}

// Nothing is forced out here: full blocks leave the stream by themselves, and its finish writes
// the rest.
void flushStream(png_structp) {}

// The libpng calls stand each in a function of its own with its setjmp, so
// that nothing they use changes between setjmp and a longjmp.
class PngWriter final : public RowWriter {
public:
    PngWriter(OutputStream &out, uint64_t rowBytes) : out_(out), row_(rowBytes) {}
    // libpng accepts null pointers here, so a writer whose start failed halfway can be destroyed
    // too.
    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    bool start(uint32_t width, uint32_t height, int bitDepth, int colorType,
               const std::vector<Rgb> &palette, std::string &error) {
        png_ =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, onWriteError, onWriteWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            error = "out of memory";
            return false;
        }
        // Each method sets the jump anew, because a longjmp into a method that has already
        // returned is undefined.
        if (setjmp(png_jmpbuf(png_))) {
            error = failure();
            return false;
        }
        png_set_write_fn(png_, &out_, writeToStream, flushStream);
        png_set_IHDR(png_, info_, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            std::vector<png_color> entries;
            for (const Rgb &c : palette) entries.push_back({c.red, c.green, c.blue});
            png_set_PLTE(png_, info_, entries.data(), static_cast<int>(entries.size()));
        }
        // The palette must be set before this call, which writes the chunks that precede the pixel
        // data.
        png_write_info(png_, info_);
        return true;
    }
    // The same buffer serves every row, so its content must be complete before putRow.
    uint8_t *rowSpace() override { return row_.data(); }
    bool putRow(std::string &error) override {
        if (setjmp(png_jmpbuf(png_))) {
            error = failure();
            return false;
        }
        png_write_row(png_, row_.data());
        return true;
    }
    bool finish(std::string &error) override {
        if (setjmp(png_jmpbuf(png_))) {
            error = failure();
            return false;
        }
        // The closing chunk still passes through the stream, so the stream is finished only after
        // it.
        png_write_end(png_, nullptr);
        return out_.finish(error);
    }

private:
    std::string failure() const {
        return pngSaysOutOfMemory(message_) ? "not enough memory to write the PNG file"
                                            : "writing the PNG file failed: " + message_;
    }

    OutputStream &out_;
    std::vector<uint8_t> row_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::string message_;
};

}  // namespace

// Letter case is ignored, so "Out of memory" matches. The cast to unsigned char is needed because
// tolower is undefined for negative values.
bool pngSaysOutOfMemory(const std::string &message) {
    std::string lower = message;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("out of memory") != std::string::npos ||
           lower.find("insufficient memory") != std::string::npos;
}

std::unique_ptr<RowWriter> startPng(OutputStream &out, const ImagePlan &plan, uint32_t width,
                                    uint32_t height, std::string &error) {
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    switch (plan.samples) {
    case FileSamples::WhiteBits:
        bitDepth = 1;
        colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case FileSamples::Gray: colorType = PNG_COLOR_TYPE_GRAY; break;
    case FileSamples::Rgba: colorType = PNG_COLOR_TYPE_RGB_ALPHA; break;
    case FileSamples::Rgb: break;
    case FileSamples::Indexes1:
    case FileSamples::Indexes2:
    case FileSamples::Indexes4:
    case FileSamples::Indexes8:
        // libpng is not asked to pack pixels, so rows must arrive packed: 10 pixels of Indexes2
        // are 20 bits, in 3 bytes.
        bitDepth = plan.samples == FileSamples::Indexes1   ? 1
                   : plan.samples == FileSamples::Indexes2 ? 2
                   : plan.samples == FileSamples::Indexes4 ? 4
                                                           : 8;
        colorType = PNG_COLOR_TYPE_PALETTE;
        if (plan.palette.empty() || plan.palette.size() > 256) {
            error = "an indexed PNG holds 1 to 256 colors";
            return nullptr;
        }
        break;
    default: error = "PNG holds no such samples"; return nullptr;
    }
    auto writer = std::make_unique<PngWriter>(out, fileRowBytes(plan.samples, width));
    if (!writer->start(width, height, bitDepth, colorType, plan.palette, error)) return nullptr;
    return writer;
}

}  // namespace sunras
