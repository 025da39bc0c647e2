// Image files read a row at a time: PNG (through libpng's row interface)
// and PBM/PGM/PPM/PAM, from a file descriptor or from memory.
//
// Nothing is sized from a header before the bytes are there: where the
// input's size is known, a header claiming more pixel data than the input
// can hold is refused at once; otherwise the rows simply end early. The
// reader holds a few rows (an interlaced PNG, whose rows arrive in passes,
// the whole picture).
//
// Samples deeper than 8 bits (16-bit PNG, PNM maxval above 255) are
// rounded to 8 bits, round(v * 255 / maxval), since a raster file holds no
// more; the reader counts the samples that rounding changed (for maxval
// 65535, multiples of 257 come back exactly and are not counted), or with
// `strict` refuses the first of them.
#ifndef SUNRAS_TOOL_IMAGE_READER_H
#define SUNRAS_TOOL_IMAGE_READER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "read_ahead.h"

namespace sunras {

// Bytes from a descriptor (not owned; read from where it stands) or from
// memory, through a buffer. A regular file is read ahead (read_ahead.h),
// without moving the descriptor's position.
class ByteSource {
public:
    explicit ByteSource(int descriptor);
    explicit ByteSource(const std::vector<uint8_t> &bytes);
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    // The next byte, or -1 at the end (or on a read error).
    int get() { return position_ < fill_ || refill() ? data_[position_++] : -1; }
    int peek() { return position_ < fill_ || refill() ? data_[position_] : -1; }
    // Copies up to count bytes to out; fewer only at the end or on an error.
    size_t read(uint8_t *out, size_t count);
    // The next count bytes where they lie in the buffer (valid until the
    // next call), taken as read; null when fewer are left, or when count
    // is more than the buffer holds (then nothing is taken).
    const uint8_t *view(size_t count);
    size_t bufferSize() const { return bufferSize_; }
    // Bytes left, when the input's size is known (a regular file, memory).
    std::optional<uint64_t> remaining() const;
    // The error of a failed read (errno), or 0.
    int readError() const { return readError_; }

private:
    bool refill();
    void takeAhead(size_t carry);

    int descriptor_ = -1;
    std::unique_ptr<ReadAhead> ahead_;  // a regular file
    std::vector<uint8_t> buffer_;       // anything else
    size_t bufferSize_ = 0;
    const uint8_t *data_ = nullptr;
    size_t fill_ = 0;
    size_t position_ = 0;
    std::optional<uint64_t> unread_;  // bytes not yet in the buffer, when known
    int readError_ = 0;
};

struct ImageHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    PictureKind kind = PictureKind::Rgb;
    std::vector<Rgb> palette;  // PictureKind::Palette
    uint32_t maxValue = 255;   // the file's largest sample value (65535: 16-bit)
};

struct ReadOptions {
    bool strict = false;  // refuse samples that 8 bits change, instead of rounding
};

class ImageReader {
public:
    virtual ~ImageReader() = default;
    const ImageHeader &header() const { return header_; }
    // The next row, top first, as 8-bit samples: width * samplesPerPixel(kind)
    // bytes. False with the reason in error.
    virtual bool readRow(uint8_t *samples, std::string &error) = 0;
    // The same row where the reader has it (in its input buffer where the
    // file stores rows as they are), valid until the next call; null on a
    // failure, with the reason in error.
    virtual const uint8_t *viewRow(std::string &error);
    // Samples so far that rounding to 8 bits changed.
    uint64_t roundedSamples() const { return rounded_; }

protected:
    ImageHeader header_;
    uint64_t rounded_ = 0;

private:
    std::vector<uint8_t> row_;
};

// The reader for the file whose first bytes source holds (PNG by its
// signature, else PNM/PAM); null, with the reason in error, when it is
// neither or its header cannot be taken.
std::unique_ptr<ImageReader> openImageReader(ByteSource &source, const ReadOptions &options,
                                             std::string &error);
std::unique_ptr<ImageReader> openPngReader(ByteSource &source, const ReadOptions &options,
                                           std::string &error);
std::unique_ptr<ImageReader> openPnmReader(ByteSource &source, const ReadOptions &options,
                                           std::string &error);

// Whether bytes begin like a file openImageReader takes.
bool looksLikeImage(const uint8_t *bytes, size_t count);

// What a deep sample of the file becomes: the 8-bit value of each value
// 0..maxValue, and which of them do not come back exactly; values above
// maxValue (up to the width of a stored sample) are marked as such.
struct SampleScale {
    static constexpr uint8_t Changed = 1;
    static constexpr uint8_t AboveMaximum = 2;
    std::vector<uint8_t> eight;
    std::vector<uint8_t> flags;
};
SampleScale sampleScale(uint32_t maxValue);

// "the file has N-bit samples ..." for a file of maxValue.
std::string sampleDepthName(uint32_t maxValue);

}  // namespace sunras

#endif
