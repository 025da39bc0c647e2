// Whole pictures through the tool's row readers and writers (whole_images.h).
#include "support/whole_images.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "pipeline/large_buffer.h"
#include "image_reader.h"
#include "image_write.h"
#include "output_stream.h"

namespace testimages {

using namespace sunras;

namespace {

// Moves a whole picture between memory and the tool's image files one row at a time. Reading opens
// a reader over the bytes and copies its rows into one contiguous sample buffer. Writing plans the
// format, starts a PNG or PNM row writer on the stream's descriptor, then expands, checks and
// packs each row before handing it over. Failures return false, with the reason left in error by
// this code or by the call that failed.
bool readAll(ImageReader &reader, Picture &picture, std::string &error) {
    const ImageHeader &header = reader.header();
    const size_t rowSamples = size_t{header.width} * samplesPerPixel(header.kind);
    try {
        picture.samples = {};
        // The size multiplies in size_t because rowSamples is one, so large dimensions do not wrap
        // at 32 bits.
        reserveLarge(picture.samples, rowSamples * header.height);
        picture.samples.resize(rowSamples * header.height);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for a picture of " + std::to_string(header.width) + " x " +
                std::to_string(header.height) + " pixels";
        return false;
    }
    for (uint32_t y = 0; y < header.height; ++y)
        if (!reader.readRow(picture.samples.data() + y * rowSamples, error)) return false;
    // The shape is set only once every row has arrived; after a failed row the samples are already
    // replaced but these fields keep their old values.
    picture.width = header.width;
    picture.height = header.height;
    picture.kind = header.kind;
    picture.palette = header.palette;
    return true;
}

}  // namespace

bool readImage(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    ByteSource source(bytes);
    std::unique_ptr<ImageReader> reader = openImageReader(source, ReadOptions{}, error);
    return reader != nullptr && readAll(*reader, picture, error);
}

bool writeImage(std::FILE *file, const Picture &picture, ImageFormat format, std::string &error) {
    // A palette is written as its indexes where the format holds them (PNG),
    // otherwise as its colors.
    const bool indexed = picture.kind == PictureKind::Palette && format == ImageFormat::Png;
    const bool palette = picture.kind == PictureKind::Palette && !indexed;
    const ImagePlan plan =
        planImage(format, palette ? PictureKind::Rgb : picture.kind, picture.palette);
    const uint32_t width = picture.width;
    // The stream writes the descriptor: nothing may wait in file's buffer.
    if (std::fflush(file) != 0) {
        error = std::strerror(errno);
        return false;
    }
    OutputStream out(fileno(file), false);
    std::unique_ptr<RowWriter> writer = plan.format == ImageFormat::Png
                                            ? startPng(out, plan, width, picture.height, error)
                                            : startPnm(out, plan, width, picture.height, error);
    if (!writer) return false;
    const SamplePacker packer = choosePacker(plan, width);
    const size_t rowSamples = size_t{width} * samplesPerPixel(picture.kind);
    // Holds one row expanded to RGB, three bytes per pixel, and stays empty when no expansion is
    // needed.
    std::vector<uint8_t> colors(palette ? size_t{width} * 3 : 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t *samples = picture.samples.data() + y * rowSamples;
        if (palette) {
            for (uint32_t x = 0; x < width; ++x) {
                // An index past the palette's end gives a default Rgb instead of reading out of
                // bounds.
                const Rgb entry =
                    samples[x] < picture.palette.size() ? picture.palette[samples[x]] : Rgb{};
                colors[3 * x] = entry.red;
                colors[3 * x + 1] = entry.green;
                colors[3 * x + 2] = entry.blue;
            }
            samples = colors.data();
        }
        // Runs after expansion, so the samples match plan.kind, which is Rgb for an expanded
        // palette.
        if (!rowMeetsDemand(samples, width, plan.kind, plan.demand)) {
            error = demandRefusal(plan.demand);
            return false;
        }
        uint8_t *place = writer->rowSpace();
        if (packer.identity())
            std::memcpy(place, samples, static_cast<size_t>(fileRowBytes(plan.samples, width)));
        else
            packer.pack(samples, width, place);
        if (!writer->putRow(error)) return false;
    }
    return writer->finish(error);
}

}  // namespace testimages
