// A raster file's rows from a decode thread, in order (row_stream.h).
#include "row_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace sunras::oiio {
namespace {

// About how much the ring holds, and the most rows it takes.
constexpr size_t RingBytes = size_t{1} << 20;
constexpr uint32_t MostSlots = 64;

// Black and white come as gray (0 and 255), palettes as gray or RGB by
// their colors: OpenImageIO's channels hold samples, not indexes.
constexpr KindSet Accepted =
    kindBit(PictureKind::Bilevel) | kindBit(PictureKind::Gray) | ColorKinds;

// What every sink of the reader takes: the kinds above, and the lanes the
// reader's configuration names.
class LaneSink : public RowSink {
public:
    explicit LaneSink(const LaneChoice &lanes) : lanes_(lanes) {}
    KindSet accepts() const override { return Accepted; }
    std::optional<PadLane> pad() const override { return lanes_.pad; }
    bool padIsAlpha() const override { return lanes_.alpha; }

private:
    LaneChoice lanes_;
};

// Rows from first on, straight into the reader's memory.
class RangeSink : public LaneSink {
public:
    RangeSink(const LaneChoice &lanes, uint32_t first, uint8_t *rows)
        : LaneSink(lanes), first_(first), rows_(rows) {}
    bool start(PictureShape &shape, std::string &) override {
        rowBytes_ = static_cast<size_t>(shape.rowBytes());
        return true;
    }
    uint8_t *rowSpace(uint32_t y) override {
        return y < first_ ? nullptr : rows_ + size_t{y - first_} * rowBytes_;
    }
    bool row(const uint8_t *samples, uint32_t y, std::string &) override {
        uint8_t *place = rowSpace(y);
        if (place != nullptr && samples != place) std::memcpy(place, samples, rowBytes_);
        return true;
    }

private:
    uint32_t first_;
    uint8_t *rows_;
    size_t rowBytes_ = 0;
};

}  // namespace

bool probeShape(RasterInput &input, const LaneChoice &lanes, PictureShape &shape,
                std::string &error) {
    // A sink of the reader's choices, which is given nothing.
    const RangeSink like(lanes, 0, nullptr);
    HostFailure failure;
    if (decodeShape(input, like, shape, failure) == DecodeResult::Stopped) return true;
    error = failureText(failure, DepthOption);
    return false;
}

bool decodeRows(RasterInput &input, const LaneChoice &lanes, uint32_t first, uint8_t *rows,
                std::string &error) {
    try {
        RangeSink sink(lanes, first, rows);
        HostFailure failure;
        if (decodeRaster(input, sink, failure).result == DecodeResult::Done) return true;
        error = failureText(failure, DepthOption);
    } catch (const std::bad_alloc &) {
        error = "not enough memory to decode the picture";
    }
    return false;
}

// The pipeline's sink: each row into the ring, or into the reader's memory
// while the reader waits for it.
class RowStream::Sink : public LaneSink {
public:
    Sink(RowStream &stream, const LaneChoice &lanes) : LaneSink(lanes), stream_(stream) {}

    bool start(PictureShape &shape, std::string &error) override {
        const size_t rowBytes = static_cast<size_t>(shape.rowBytes());
        auto ring = std::make_unique<RowRing>(
            rowBytes, ringCapacity(rowBytes, RingBytes, std::min(MostSlots, shape.height)));
        std::lock_guard<std::mutex> lock(stream_.mutex_);
        if (stream_.cancelled_) {
            error = "stopped";
            return false;
        }
        stream_.shape_ = shape;
        stream_.ring_ = std::move(ring);
        stream_.shapeKnown_.notify_all();
        return true;
    }
    uint8_t *rowSpace(uint32_t y) override {
        place_ = stream_.ring_->slot(y);
        return place_;
    }
    bool row(const uint8_t *samples, uint32_t y, std::string &error) override {
        if (place_ == nullptr) {
            error = "stopped";
            return false;
        }
        if (samples != place_) std::memcpy(place_, samples, stream_.shape_.rowBytes());
        stream_.ring_->commit(y);
        return true;
    }
    bool proceed(DecodePass, uint32_t, uint32_t) override {
        std::lock_guard<std::mutex> lock(stream_.mutex_);
        return !stream_.cancelled_;
    }

private:
    RowStream &stream_;
    uint8_t *place_ = nullptr;  // where the current row goes
};

void RowStream::decode(RasterInput &input, LaneChoice lanes) {
    std::string why;
    try {
        Sink sink(*this, lanes);
        HostFailure failure;
        const DecodeOutcome done = decodeRaster(input, sink, failure);
        if (done.result == DecodeResult::Failed) why = failureText(failure, DepthOption);
        if (done.result == DecodeResult::Stopped) why = "the decode was stopped";
    } catch (const std::bad_alloc &) {
        why = "not enough memory to decode the picture";
    }
    if (why.empty()) why = "the decode ended before the last row";
    // The ring is the decode's own: made here, and kept until the stream goes.
    if (ring_) ring_->finish(why);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    failure_ = why;
    shapeKnown_.notify_all();
}

bool RowStream::start(RasterInput &input, const LaneChoice &lanes, std::string &error) {
    try {
        thread_ = std::thread(&RowStream::decode, this, std::ref(input), lanes);
    } catch (const std::system_error &e) {
        error = std::string("cannot start the decode: ") + e.what();
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    shapeKnown_.wait(lock, [this] { return ring_ != nullptr || ended_; });
    if (ring_) return true;
    error = failure_;
    return false;
}

uint32_t RowStream::next() const { return ring_ ? ring_->next() : 0; }

bool RowStream::read(uint32_t first, uint32_t last, uint8_t *rows, std::string &error) {
    if (!ring_) {
        error = "the decode has not started";
        return false;
    }
    return ring_->take(first, last, rows, error);
}

void RowStream::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        if (ring_) ring_->cancel();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace sunras::oiio
