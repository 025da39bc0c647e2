// A libvips image as the rows a save pulls (a RowSource): 8-bit samples,
// one band gray, three RGB, four RGBA, and two (gray and alpha) given as
// RGBA. Rows are computed a strip at a time in the calling thread, by
// vips_region_prepare.
//
// A save that plans from the colors in use reads the rows twice. A
// random-access image is simply asked again; an image that libvips
// computes once, top to bottom (a sequential load), cannot be: while
// recording, the rows it gives are also copied to a private file
// (private_file.h), which a rewind replays before going on with the image where the
// first pass stopped. Recording stops once the save has planned.
#ifndef SUNRAS_VIPS_IMAGE_ROWS_H
#define SUNRAS_VIPS_IMAGE_ROWS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "pipeline/pipeline.h"

namespace sunras::vips {

class ImageRows : public RowSource {
public:
    // image: VIPS_FORMAT_UCHAR, 1 to 4 bands, kept referenced.
    explicit ImageRows(VipsImage *image);
    ImageRows(const ImageRows &) = delete;
    ImageRows &operator=(const ImageRows &) = delete;
    ~ImageRows() override;

    const PictureShape &shape() const override { return shape_; }
    const uint8_t *nextRow(std::string &error) override;
    bool rewind(std::string &error) override;
    // The rows read from now on are the last pass: not recorded.
    void stopRecording() { recording_ = false; }

private:
    const uint8_t *imageRow(uint32_t y, std::string &error);
    const uint8_t *replayRow(uint32_t y, std::string &error);
    bool record(const uint8_t *row, std::string &error);

    VipsImage *image_;
    VipsRegion *region_ = nullptr;
    PictureShape shape_;
    int bands_;
    bool sequential_;
    bool recording_;
    std::unique_ptr<PrivateFile> spool_;  // the recorded rows, for a sequential image
    uint32_t recorded_ = 0;               // rows in the spool
    uint32_t next_ = 0;                   // the row nextRow gives next
    uint32_t fromImage_ = 0;              // the next row the image gives
    int stripTop_ = 0;                    // the rows the region holds
    int stripHeight_ = 0;
    std::vector<uint8_t> row_;  // a converted or replayed row
};

}  // namespace sunras::vips

#endif
