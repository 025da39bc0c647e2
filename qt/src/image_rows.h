// QImages at the two ends of the host pipeline (pipeline/pipeline.h):
// a sink that decoded rows fill, and a source that a save pulls rows from.
//
// The kind the pipeline delivers gives the QImage format:
//   black and white   Format_Mono (1 black), rows packed as the file has them
//   palette           Format_Indexed8, the file's indexes and its colors
//   gray              Format_Grayscale8
//   RGB               Format_RGB888; Format_RGB32 for 32-bit files
//   RGB with alpha    Format_ARGB32, alpha from the pad lane
#ifndef SUNRAS_QT_IMAGE_ROWS_H
#define SUNRAS_QT_IMAGE_ROWS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

#include "pipeline/pipeline.h"

namespace sunras::qt {

// The QImage format of a picture of shape.
QImage::Format formatOf(const PictureShape &shape);

// The fewest bytes a picture of the header's size and depth takes as a
// QImage: what is checked against Qt's allocation limit before anything of
// the picture's size is read or allocated.
uint64_t leastPictureBytes(const RasterHeaderFields &header);

// Whether a picture of bytes is over Qt's allocation limit of
// limitMegabytes (0: none), and the refusal in words.
bool overLimit(uint64_t bytes, int limitMegabytes);
std::string limitRefusal(uint64_t width, uint64_t height, uint64_t bytes, int limitMegabytes);

// The decoded picture. Allocated at start, in storage of its own (backed
// by huge pages where the system gives them), refused over limitMegabytes
// (0: no limit).
class QImageSink : public RowSink {
public:
    explicit QImageSink(int limitMegabytes) : limitMegabytes_(limitMegabytes) {}

    KindSet accepts() const override { return AllKinds; }
    bool start(PictureShape &shape, std::string &error) override;
    uint8_t *rowSpace(uint32_t y) override;
    bool row(const uint8_t *samples, uint32_t y, std::string &error) override;

    QImage &image() { return image_; }

private:
    int limitMegabytes_;
    PictureShape shape_;
    bool direct_ = false;  // rows are decoded straight into the image
    QImage image_;
};

// A QImage saved through the pipeline: its rows as samples of the kind its
// format calls for (converted by Qt first where the pipeline takes no
// rows of it), and the depth written.
//   Mono, MonoLSB        1 bit (black and white, or the two colors)
//   Indexed8             8 bits with its table; 1 bit when the table is black and white
//   Grayscale8           8 bits
//   RGB32, RGB888        24 bits
//   ARGB32 (any alpha)   32 bits, alpha in the pad
//   others               converted first to one of these
class QImageSource : public RowSource {
public:
    explicit QImageSource(const QImage &image);

    // The depth to write; 0 when the picture could not be converted.
    int32_t depth() const { return depth_; }

    const PictureShape &shape() const override { return shape_; }
    const uint8_t *nextRow(std::string &error) override;
    bool rewind(std::string &) override {
        next_ = 0;
        return true;
    }

private:
    void fromMono(const QImage &image);
    void fromIndexed(const QImage &image);
    void fromDeep(const QImage &image);

    QImage image_;
    PictureShape shape_;
    int32_t depth_ = 24;
    bool unpack_ = false;           // Mono rows given a sample (or index) a pixel
    std::array<uint8_t, 2> bit_{};  // the sample or index of a 0 and a 1 bit
    std::vector<uint8_t> row_;
    uint32_t next_ = 0;
};

}  // namespace sunras::qt

#endif
