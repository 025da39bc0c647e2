// A libvips image as the rows a save pulls (a RowSource): 8-bit samples,
// one band gray, three RGB, four RGBA, and two (gray and alpha) given as
// RGBA.
//
// libvips computes the rows as its own savers have them computed:
// vips_sink_disc, on a thread of this source's, with libvips' worker
// threads computing strips ahead and handing them over in order; each of
// their rows goes into a ring of rows (the pipeline's RowRing), which the save takes
// them from, so that the computation runs on all of libvips' threads
// while the filter writes, and no more than the ring is held.
//
// A save that plans from the colors in use reads the rows twice, and an
// image is computed once, top to bottom: while recording, the rows taken
// are also kept in a private file (private_file.h), which a rewind replays
// before going on with the image where the first pass stopped. Recording
// stops once the save has planned.
#ifndef SUNRAS_VIPS_IMAGE_ROWS_H
#define SUNRAS_VIPS_IMAGE_ROWS_H

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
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
    // Stops the computation, if running, and waits for its thread.
    ~ImageRows() override;

    const PictureShape &shape() const override { return shape_; }
    const uint8_t *nextRow(std::string &error) override;
    bool rewind(std::string &error) override;
    // The rows read from now on are the last pass: not recorded.
    void stopRecording() { recording_ = false; }

private:
    static int writeStrip(VipsRegion *region, VipsRect *area, void *rows);
    void compute();
    const uint8_t *imageRow(uint32_t y, std::string &error);
    const uint8_t *replayRow(uint32_t y, std::string &error);
    bool record(const uint8_t *row, std::string &error);

    VipsImage *image_;
    PictureShape shape_;
    int bands_;
    bool recording_ = true;
    std::unique_ptr<PrivateFile> spool_;  // the recorded rows
    uint32_t recorded_ = 0;               // rows in the spool
    uint32_t next_ = 0;                   // the row nextRow gives next
    uint32_t fromImage_ = 0;              // the next row the image gives
    size_t imageRowBytes_;
    std::unique_ptr<RowRing> queue_;
    std::thread computer_;
    std::vector<uint8_t> taken_;  // the image's row as taken
    std::vector<uint8_t> row_;    // a converted or replayed row
};

}  // namespace sunras::vips

#endif
