// Writing pictures as PNG, PBM/PGM/PPM or PAM one row at a time, as they
// are decoded: the file's kind is settled from the picture's kind before
// the first row, and each row goes out as it comes, so that a writer holds
// one row, not the picture.
#ifndef SUNRAS_TOOL_IMAGE_WRITE_H
#define SUNRAS_TOOL_IMAGE_WRITE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image_io.h"
#include "output_stream.h"
#include "pipeline/pipeline.h"

namespace sunras {

// The samples of a row as the file stores them.
enum class FileSamples {
    Bits,         // PBM: eight pixels a byte, leftmost high, 1 black
    WhiteBits,    // 1-bit gray PNG: the same with 1 white
    BinaryBytes,  // PAM BLACKANDWHITE: a byte a pixel, 0 black, 1 white
    Gray,         // a byte a pixel
    Rgb,          // red, green, blue
    Rgba,         // red, green, blue, alpha
    // Indexed PNG: palette indexes, packed 8, 4, 2 or 1 to a byte (leftmost
    // high), the bits past the last pixel 0.
    Indexes1,
    Indexes2,
    Indexes4,
    Indexes8,
};

// What the picture's rows must hold for the file to take them; checked on
// each row where the picture's kind does not promise it.
enum class RowDemand { None, BlackAndWhite, Gray };

// How a picture of a kind is written in a format:
//   PNG  black and white as 1-bit gray, gray as 8-bit gray, a palette as
//        an indexed PNG of the fewest bits a pixel that hold its entries
//        (1, 2, 4 or 8; the entries in their order), RGB as RGB, RGBA as
//        RGBA;
//   PNM  PBM for black and white, PGM for gray, otherwise PPM;
//   PBM, PGM  only pictures that are black and white, or gray;
//   PPM  RGB, alpha left out;
//   PAM  BLACKANDWHITE, GRAYSCALE, RGB or RGB_ALPHA by the kind.
struct ImagePlan {
    ImageFormat format = ImageFormat::Ppm;  // Png, Pbm, Pgm, Ppm or Pam
    PictureKind kind = PictureKind::Rgb;    // of the rows handed in
    FileSamples samples = FileSamples::Rgb;
    RowDemand demand = RowDemand::None;
    std::vector<Rgb> palette;  // the entries of an indexed PNG
};
// palette: the entries of a PictureKind::Palette picture (at most 256).
ImagePlan planImage(ImageFormat requested, PictureKind kind, const std::vector<Rgb> &palette = {});

// Whether the samples of one row of kind meet demand; the reason, naming
// the formats that would hold the picture, when they do not.
bool rowMeetsDemand(const uint8_t *samples, uint32_t width, PictureKind kind, RowDemand demand);
std::string demandRefusal(RowDemand demand);

// Turns rows of 8-bit samples of the plan's kind into the file's samples,
// chosen once for a plan; identity() when they are the same bytes.
struct SamplePacker {
    uint32_t width = 0;
    void (*pack)(const uint8_t *samples, uint32_t width, uint8_t *out) = nullptr;
    bool identity() const { return pack == nullptr; }
};
SamplePacker choosePacker(const ImagePlan &plan, uint32_t width);

// The bytes of one row in the file.
uint64_t fileRowBytes(FileSamples samples, uint32_t width);

// Writes the rows of one picture into an output stream. rowSpace() gives
// the place of the next row (its fileRowBytes), putRow() takes it; false,
// with the reason in error, when the file cannot be written.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual uint8_t *rowSpace() = 0;
    virtual bool putRow(std::string &error) = 0;
    // After the last row: the end of the file, and the stream written out.
    virtual bool finish(std::string &error) = 0;
    // The size the whole file will have, where the format tells it before
    // the rows (PNM and PAM; not PNG, whose rows are compressed).
    virtual std::optional<uint64_t> fileBytes() const { return std::nullopt; }
};

// A writer for plan's format, its header written. Nothing, with the reason
// in error, when the header cannot be written.
std::unique_ptr<RowWriter> startPnm(OutputStream &out, const ImagePlan &plan, uint32_t width,
                                    uint32_t height, std::string &error);
std::unique_ptr<RowWriter> startPng(OutputStream &out, const ImagePlan &plan, uint32_t width,
                                    uint32_t height, std::string &error);

}  // namespace sunras

#endif
