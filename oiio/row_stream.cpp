// A raster file's rows from a decode thread, in order (row_stream.h).
#include "row_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace sunras::oiio {
namespace {

// About how much the queue holds, and the fewest and most rows it takes.
constexpr size_t QueueBytes = size_t{1} << 20;
constexpr uint32_t FewestSlots = 2;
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

// The shape, and no row.
class ShapeSink : public LaneSink {
public:
    ShapeSink(const LaneChoice &lanes, PictureShape &shape) : LaneSink(lanes), shape_(shape) {}
    bool start(PictureShape &shape, std::string &) override {
        shape_ = shape;
        return true;
    }
    bool row(const uint8_t *, uint32_t, std::string &) override { return true; }
    bool proceed(DecodePass pass, uint32_t, uint32_t) override {
        return pass != DecodePass::Delivering;
    }

private:
    PictureShape &shape_;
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
    ShapeSink sink(lanes, shape);
    HostFailure failure;
    if (decodeRaster(input, sink, failure).result == DecodeResult::Stopped) return true;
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

// The pipeline's sink: each row into the queue, or into the reader's memory
// while the reader waits for it.
class RowStream::Sink : public LaneSink {
public:
    Sink(RowStream &stream, const LaneChoice &lanes) : LaneSink(lanes), stream_(stream) {}

    bool start(PictureShape &shape, std::string &) override {
        const size_t rowBytes = static_cast<size_t>(shape.rowBytes());
        const auto slots = static_cast<uint32_t>(
            std::clamp<size_t>(QueueBytes / std::max<size_t>(rowBytes, 1), FewestSlots,
                               std::max(FewestSlots, std::min(MostSlots, shape.height))));
        std::vector<uint8_t> queue(rowBytes * slots);
        std::lock_guard<std::mutex> lock(stream_.mutex_);
        stream_.shape_ = shape;
        stream_.rowBytes_ = rowBytes;
        stream_.queue_ = std::move(queue);
        stream_.slots_ = slots;
        stream_.shapeKnown_ = true;
        stream_.readerWakes_.notify_all();
        return true;
    }

    // Row y goes straight to the reader when the reader waits for it (or
    // drops it: the pipeline's own buffer then), once the rows queued
    // before it are taken; else into the queue, when it has room.
    uint8_t *rowSpace(uint32_t y) override {
        RowStream &s = stream_;
        std::unique_lock<std::mutex> lock(s.mutex_);
        for (;;) {
            if (s.cancelled_) {
                place_ = nullptr;
                return nullptr;
            }
            const bool wanted = s.direct_ != nullptr && y < s.directLast_;
            if (wanted && s.queued_ == 0) {
                direct_ = true;
                place_ = y < s.directFirst_ ? nullptr
                                            : s.direct_ + size_t{y - s.directFirst_} * s.rowBytes_;
                return place_;
            }
            if (!wanted && s.queued_ < s.slots_) {
                direct_ = false;
                place_ = s.queue_.data() + size_t{y % s.slots_} * s.rowBytes_;
                return place_;
            }
            s.decoderWaiting_ = true;
            s.decoderWakes_.wait(lock);
            s.decoderWaiting_ = false;
        }
    }

    bool row(const uint8_t *samples, uint32_t, std::string &error) override {
        RowStream &s = stream_;
        if (place_ != nullptr && samples != place_) std::memcpy(place_, samples, s.rowBytes_);
        std::lock_guard<std::mutex> lock(s.mutex_);
        if (s.cancelled_) {
            error = "stopped";
            return false;
        }
        if (direct_)
            ++s.taken_;
        else
            ++s.queued_;
        // The reader waits for the last row of its range, or for any row
        // of the queue.
        if (s.readerWaiting_ && (direct_ ? s.taken_ >= s.directLast_ : true))
            s.readerWakes_.notify_one();
        return true;
    }

    bool proceed(DecodePass, uint32_t, uint32_t) override {
        std::lock_guard<std::mutex> lock(stream_.mutex_);
        return !stream_.cancelled_;
    }

private:
    RowStream &stream_;
    uint8_t *place_ = nullptr;  // where the current row goes
    bool direct_ = false;       // and whether that is the reader's memory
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
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    failure_ = why.empty() ? "the decode ended before the last row" : why;
    readerWakes_.notify_all();
}

bool RowStream::start(RasterInput &input, const LaneChoice &lanes, std::string &error) {
    try {
        thread_ = std::thread(&RowStream::decode, this, std::ref(input), lanes);
    } catch (const std::system_error &e) {
        error = std::string("cannot start the decode: ") + e.what();
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    readerWakes_.wait(lock, [this] { return shapeKnown_ || finished_; });
    if (shapeKnown_) return true;
    error = failure_;
    return false;
}

uint32_t RowStream::next() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

bool RowStream::read(uint32_t first, uint32_t last, uint8_t *rows, std::string &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (first < taken_) {
        error = "row " + std::to_string(first) + " was read before";
        return false;
    }
    direct_ = rows;
    directFirst_ = first;
    directLast_ = last;
    if (decoderWaiting_) decoderWakes_.notify_one();
    while (taken_ < last) {
        if (queued_ > 0) {
            // The decode leaves a queued row alone until it is taken: it is
            // copied without the lock.
            const uint32_t y = taken_;
            if (y >= first) {
                lock.unlock();
                std::memcpy(rows + size_t{y - first} * rowBytes_,
                            queue_.data() + size_t{y % slots_} * rowBytes_, rowBytes_);
                lock.lock();
            }
            ++taken_;
            --queued_;
            if (decoderWaiting_) decoderWakes_.notify_one();
            continue;
        }
        if (finished_) break;
        readerWaiting_ = true;
        readerWakes_.wait(lock);
        readerWaiting_ = false;
    }
    direct_ = nullptr;
    directFirst_ = directLast_ = 0;
    if (taken_ >= last) return true;
    error = failure_;
    return false;
}

void RowStream::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        decoderWakes_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace sunras::oiio
