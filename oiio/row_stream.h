// One decode of a raster file on a thread of its own, its rows handed to a
// reader that pulls them in order: the host pipeline pushes each row from
// the filter's line callback, while OpenImageIO asks for scanlines when it
// wants them. Between the two lies the pipeline's ring of rows (about 1 MB,
// at least two rows), never the picture: the decode waits while the ring
// is full. Where the reader waits for rows, the decode puts them straight
// into the reader's memory, without the ring (read_image costs no copy).
//
// A stream only goes forward: rows before the next one are gone, and the
// reader that wants them starts another stream (RasInput does).
#ifndef SUNRAS_OIIO_ROW_STREAM_H
#define SUNRAS_OIIO_ROW_STREAM_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pipeline/pipeline.h"

namespace sunras::oiio {

// How failures name the depth of a save: the attribute that sets it.
inline const std::string DepthOption = "ras:depth ";

// Which of a 32-bit pixel's bytes is the pad, and whether it is alpha: the
// reader's configuration (nothing: found in the picture).
struct LaneChoice {
    std::optional<PadLane> pad;
    bool alpha = false;
};

// The picture's shape as a decode of input settles it, without a row: the
// decode stops before its first row is delivered (after the first look at
// the rows where the kind needs one). False with the reason when it fails
// before that.
bool probeShape(RasterInput &input, const LaneChoice &lanes, PictureShape &shape,
                std::string &error);

// Rows [first, height) of input into rows, one after the other, decoded on
// the caller's thread (the rows before first dropped): for a read of the
// rest of the picture, which needs no thread to run ahead of it.
bool decodeRows(RasterInput &input, const LaneChoice &lanes, uint32_t first, uint8_t *rows,
                std::string &error);

class RowStream {
public:
    RowStream() = default;
    RowStream(const RowStream &) = delete;
    RowStream &operator=(const RowStream &) = delete;
    ~RowStream() { stop(); }

    // Starts the decode of input (which must outlive the stream) and waits
    // for the picture's shape, which the decode settles before its first
    // row (after a first look at the rows where the kind needs one). False
    // with the reason when the decode fails before that.
    bool start(RasterInput &input, const LaneChoice &lanes, std::string &error);
    const PictureShape &shape() const { return shape_; }

    // The next row read() can give.
    uint32_t next() const;
    // Rows [first, last) into rows, shape().rowBytes() bytes each, one after
    // the other; the rows before first are decoded and dropped. first must
    // not be before next(). False with the reason when the decode ends
    // before the last of them.
    bool read(uint32_t first, uint32_t last, uint8_t *rows, std::string &error);
    // Stops the decode and waits for its thread.
    void stop();

private:
    class Sink;
    friend class Sink;
    void decode(RasterInput &input, LaneChoice lanes);

    mutable std::mutex mutex_;
    std::condition_variable shapeKnown_;
    std::thread thread_;
    PictureShape shape_;
    // The rows between the decode and the reader, made by the decode once
    // it knows the shape.
    std::unique_ptr<RowRing> ring_;
    bool cancelled_ = false;
    bool ended_ = false;
    std::string failure_;  // why the decode ended before the shape
};

}  // namespace sunras::oiio

#endif
