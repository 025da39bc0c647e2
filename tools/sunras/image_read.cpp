// Whole pictures from the bytes of an image file, through the row readers.
#include <new>

#include "image_io.h"
#include "image_reader.h"
#include "hostlib/large_buffer.h"

namespace sunras {
namespace {

// Decodes the whole picture into one buffer, top row first. It returns false with the reason in
// error when memory runs out or a row cannot be read. By the time a row fails, samples has already
// been replaced while width, height, kind and palette still hold their old values, so picture must
// not be used after false.
bool readAll(ImageReader &reader, Picture &picture, std::string &error) {
    const ImageHeader &header = reader.header();
    // Widened before multiplying, so the product is taken in size_t. Five RGB pixels give 15
    // samples, and row 2 starts at sample 30.
    const size_t rowSamples = size_t{header.width} * samplesPerPixel(header.kind);
    try {
        picture.samples = {};
        reserveLarge(picture.samples, rowSamples * header.height);
        picture.samples.resize(rowSamples * header.height);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for a picture of " + std::to_string(header.width) + " x " +
                std::to_string(header.height) + " pixels";
        return false;
    }
    for (uint32_t y = 0; y < header.height; ++y)
        if (!reader.readRow(picture.samples.data() + y * rowSamples, error)) return false;
    picture.width = header.width;
    picture.height = header.height;
    picture.kind = header.kind;
    picture.palette = header.palette;
    return true;
}

// source keeps a pointer into bytes, not a copy, and is declared before reader so that it is
// destroyed after it.
bool readWith(std::unique_ptr<ImageReader> (*open)(ByteSource &, const ReadOptions &,
                                                   std::string &),
              const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    ByteSource source(bytes);
    auto reader = open(source, ReadOptions{}, error);
    return reader != nullptr && readAll(*reader, picture, error);
}

}  // namespace

// The first byte decides: 0x89 goes to the PNG reader, and anything else, even empty input, goes
// to the PNM reader.
bool readImage(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    return readWith(openImageReader, bytes, picture, error);
}

bool readPng(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    return readWith(openPngReader, bytes, picture, error);
}

bool readPnm(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    return readWith(openPnmReader, bytes, picture, error);
}

}  // namespace sunras
