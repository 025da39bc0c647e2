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

}  // namespace

// The pipeline's sink: each row into the queue, or into the reader's memory
// while the reader waits for it.
class RowStream::Sink : public RowSink {
public:
    Sink(RowStream &stream, const LaneChoice &lanes) : stream_(stream), lanes_(lanes) {}

    KindSet accepts() const override { return Accepted; }
    std::optional<PadLane> pad() const override { return lanes_.pad; }
    bool padIsAlpha() const override { return lanes_.alpha; }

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
        stream_.changed_.notify_all();
        return true;
    }

    // Row y goes straight to the reader when nothing is queued before it
    // and the reader waits for it (or drops it: the pipeline's own buffer
    // then); else into the queue, when it has room.
    uint8_t *rowSpace(uint32_t y) override {
        RowStream &s = stream_;
        std::unique_lock<std::mutex> lock(s.mutex_);
        for (;;) {
            if (s.cancelled_) {
                place_ = nullptr;
                return nullptr;
            }
            if (s.queued_ == 0 && y == s.taken_ && y < s.directLast_ && s.direct_ != nullptr) {
                direct_ = true;
                place_ = y < s.directFirst_ ? nullptr
                                            : s.direct_ + size_t{y - s.directFirst_} * s.rowBytes_;
                return place_;
            }
            if (s.queued_ < s.slots_) {
                direct_ = false;
                place_ = s.queue_.data() + size_t{y % s.slots_} * s.rowBytes_;
                return place_;
            }
            s.changed_.wait(lock);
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
        s.changed_.notify_all();
        return true;
    }

    bool proceed(DecodePass, uint32_t, uint32_t) override {
        std::lock_guard<std::mutex> lock(stream_.mutex_);
        return !stream_.cancelled_;
    }

private:
    RowStream &stream_;
    LaneChoice lanes_;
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
    changed_.notify_all();
}

bool RowStream::start(RasterInput &input, const LaneChoice &lanes, std::string &error) {
    try {
        thread_ = std::thread(&RowStream::decode, this, std::ref(input), lanes);
    } catch (const std::system_error &e) {
        error = std::string("cannot start the decode: ") + e.what();
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return shapeKnown_ || finished_; });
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
    changed_.notify_all();
    while (taken_ < last) {
        if (queued_ > 0) {
            if (taken_ >= first)
                std::memcpy(rows + size_t{taken_ - first} * rowBytes_,
                            queue_.data() + size_t{taken_ % slots_} * rowBytes_, rowBytes_);
            ++taken_;
            --queued_;
            changed_.notify_all();
            continue;
        }
        if (finished_) break;
        changed_.wait(lock);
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
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace sunras::oiio
