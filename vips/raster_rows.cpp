// Raster rows pulled by libvips from the pipeline's decode (raster_rows.h).
#include "raster_rows.h"

#include <cstring>
#include <new>

namespace sunras::vips {
namespace {

constexpr KindSet Accepted = kindBit(PictureKind::Bilevel) | kindBit(PictureKind::Gray) |
                             kindBit(PictureKind::Rgb) | kindBit(PictureKind::Rgba);

// The pipeline's sink of a load: each row to the ring, decoded straight
// into its slot (or the waiting region's memory).
class QueueSink : public RowSink {
public:
    QueueSink(const LoadChoices &choices, PictureShape &shape, RowRing *queue)
        : choices_(choices), shape_(shape), queue_(queue) {}

    // A pad lane named is dropped, whatever it holds.
    KindSet accepts() const override {
        return choices_.pad && !choices_.padIsAlpha ? Accepted & ~kindBit(PictureKind::Rgba)
                                                    : Accepted;
    }
    std::optional<PadLane> pad() const override { return choices_.pad; }
    bool padIsAlpha() const override { return choices_.padIsAlpha; }

    bool start(PictureShape &shape, std::string &error) override {
        // The same file and choices settle the same kind again.
        if (shape.kind != shape_.kind || shape.width != shape_.width ||
            shape.height != shape_.height) {
            error = "the file changed while it was read";
            return false;
        }
        return true;
    }
    uint8_t *rowSpace(uint32_t y) override {
        slot_ = queue_->slot(y);
        return slot_;
    }
    bool row(const uint8_t *samples, uint32_t y, std::string &error) override {
        if (slot_ == nullptr) {
            error = "the load was cancelled";
            return false;
        }
        if (samples != slot_) std::memcpy(slot_, samples, shape_.rowBytes());
        queue_->commit(y);
        return true;
    }
    bool proceed(DecodePass, uint32_t, uint32_t) override { return !queue_->cancelled(); }

private:
    const LoadChoices &choices_;
    PictureShape &shape_;
    RowRing *queue_;
    uint8_t *slot_ = nullptr;
};

}  // namespace

InputOptions inputOptions(const LoadChoices &choices) {
    InputOptions options;
    options.refuseIncomplete = choices.refuseIncomplete;
    return options;
}

RasterRows::~RasterRows() {
    if (queue_) queue_->cancel();
    if (decoder_.joinable()) decoder_.join();
}

bool RasterRows::settle(const LoadChoices &choices, HostFailure &failure) {
    choices_ = choices;
    // A sink of the load's choices, which is given nothing.
    const QueueSink like(choices_, shape_, nullptr);
    const DecodeResult done = decodeShape(input_, like, shape_, failure);
    if (done == DecodeResult::Stopped) return true;
    if (done == DecodeResult::Done) {
        failure.kind = HostFailure::Kind::Format;
        failure.message = "the picture has no rows";
    }
    return false;
}

void RasterRows::decode(const Warn &warn) {
    QueueSink sink(choices_, shape_, queue_.get());
    HostFailure failure;
    DecodeOutcome done;
    try {
        done = decodeRaster(input_, sink, failure);
    } catch (const std::bad_alloc &) {
        failure.message = "not enough memory to decode the picture";
    }
    if (done.result != DecodeResult::Done) {
        queue_->finish(failureText(failure, DepthOption));
        return;
    }
    queue_->finish("");
    if (done.extent && !done.extent->complete())
        warn("the file ends early: " + describeIncomplete(*done.extent) +
             "; the rows past it are black");
    if (done.ambiguousPad)
        warn(ambiguousPadText(done.pads, *done.ambiguousPad) + " (choose with pad= or alpha=)");
}

bool RasterRows::read(uint32_t y, uint8_t *out, std::string &error, const Warn &warn) {
    if (!queue_) {
        try {
            queue_ = std::make_unique<RowRing>(shape_.rowBytes(), ringRows(shape_.rowBytes()));
            decoder_ = std::thread([this, warn] { decode(warn); });
        } catch (const std::exception &e) {
            error = std::string("cannot start the decode: ") + e.what();
            if (queue_) queue_->finish(error);
            return false;
        }
    }
    // After a failure the rest of the rows are black (when not strict).
    if (!failure_.empty()) {
        std::memset(out, 0, shape_.rowBytes());
        return true;
    }
    // The last row is given only once the decode has ended well.
    if (queue_->take(y, y + 1, out, error) && (y + 1 < shape_.height || queue_->awaitEnd(error)))
        return true;
    if (queue_->cancelled()) return false;
    // Strict, the row fails, and with it the load; but libvips 8.14 may
    // lose the failure of a pipeline's last tile (it warns "error in tile"
    // and carries on), and a read error shows at the last row at the
    // latest, so the reason is also told as a warning.
    if (choices_.strict) {
        warn(error);
        return false;
    }
    // As libvips' own loaders do unless asked to fail on errors: a warning
    // that says what failed, and the picture as far as it came.
    failure_ = error;
    warn(error + "; the rows from row " + std::to_string(y + 1) + " on are black");
    std::memset(out, 0, shape_.rowBytes());
    return true;
}

}  // namespace sunras::vips
