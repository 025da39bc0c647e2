// A raster file as libvips reads it: opened and probed once, its kind of
// picture settled before libvips is told the header, then its rows pulled
// in order by libvips' regions while the pipeline's decode pushes them
// from another thread through a small ring (the pipeline's RowRing). Nothing here
// knows libvips.
#ifndef SUNRAS_VIPS_RASTER_ROWS_H
#define SUNRAS_VIPS_RASTER_ROWS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pipeline/pipeline.h"

namespace sunras::vips {

// What the caller asks of a load.
struct LoadChoices {
    // The pad byte of 32-bit pixels, found in the picture when nothing.
    std::optional<PadLane> pad;
    // The lane pad names is alpha, kept whatever it holds.
    bool padIsAlpha = false;
    // Refuse a file whose pixel data ends early, before any row.
    bool refuseIncomplete = false;
    // A decode that fails after its first row (a read error) fails the
    // load; otherwise a warning, and the rows from there on black.
    bool strict = false;
};

// How the load and save options that set a save's depth are spelled in
// failures.
inline const std::string DepthOption = "depth=";

// The rows of the rings between the pipeline and libvips (the load's and
// the save's): about 4 MB, at least 2 rows and at most 256.
inline uint32_t ringRows(size_t rowBytes) { return ringCapacity(rowBytes, size_t{4} << 20, 256); }

// The options an input is opened with for these choices.
InputOptions inputOptions(const LoadChoices &choices);

class RasterRows {
public:
    // Told of what a finished decode found worth a warning (the data ends
    // early, an ambiguous pad layout), from the decode thread.
    using Warn = std::function<void(const std::string &text)>;

    RasterRows() = default;
    RasterRows(const RasterRows &) = delete;
    RasterRows &operator=(const RasterRows &) = delete;
    // Stops the decode thread, if running, and waits for it.
    ~RasterRows();

    // The input, for the caller to open (with inputOptions).
    RasterInput &input() { return input_; }
    const RasterInput &input() const { return input_; }
    // Settles the picture's kind of the opened input (a first look at the
    // rows where the depth and palette need one). False with the failure.
    bool settle(const LoadChoices &choices, HostFailure &failure);
    // The picture's size and kind as the rows will come: bilevel and gray
    // one sample a pixel, RGB three, RGBA four.
    const PictureShape &shape() const { return shape_; }
    uint32_t bands() const { return samplesPerPixel(shape_.kind); }

    // Row y into out (shape().rowBytes() bytes), the rows asked top first,
    // each once; the first call starts the decode. A decode that fails (a
    // read error, known for certain only when the filter's load returns, so
    // the last row waits for it) fails the row when the choices are strict,
    // else is warned of once and gives black rows from there on. False with
    // the reason.
    bool read(uint32_t y, uint8_t *out, std::string &error, const Warn &warn);

private:
    void decode(const Warn &warn);

    RasterInput input_;
    LoadChoices choices_;
    PictureShape shape_;
    std::unique_ptr<RowRing> queue_;
    std::string failure_;  // why the decode failed, once warned of
    std::thread decoder_;
};

}  // namespace sunras::vips

#endif
