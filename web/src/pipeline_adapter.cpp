// The WebAssembly module's use of the host pipeline (pipeline/pipeline.h).
#include "pipeline_adapter.h"

#include <cerrno>
#include <new>

namespace sunras::web {
namespace {

// The decoded rows, RGBA whatever the file holds, handed on as they come,
// decoded in the receiver's own place for them where it has one.
class RgbaSink : public RowSink {
public:
    RgbaSink(RgbaRowReceiver receiver, RgbaRowSpace space, PadChoice pad)
        : receiver_(receiver), space_(space), pad_(pad) {}

    // Asking for RGBA alone leaves any conversion from the file's own pixel form to the decode, so
    // row can hand its samples on untouched.
    KindSet accepts() const override { return kindBit(PictureKind::Rgba); }
    std::optional<PadLane> pad() const override { return pad_.lane; }
    bool padIsAlpha() const override { return pad_.alpha; }
    // Must run before rowSpace, row, width and height are used: it stores the sizes they pass on,
    // which are zero until then.
    bool start(PictureShape &shape, std::string &error) override {
        if (shape.kind != PictureKind::Rgba) {
            error = "the picture cannot be given as RGBA";
            return false;
        }
        rowBytes_ = static_cast<uint32_t>(shape.rowBytes());
        height_ = static_cast<int32_t>(shape.height);
        width_ = shape.width;
        return true;
    }
    // A null result, from a missing callback or from the callback itself, means the receiver has
    // no place for this row.
    uint8_t *rowSpace(uint32_t y) override {
        return space_ != nullptr ? space_(static_cast<int32_t>(y), rowBytes_, height_) : nullptr;
    }
    uint32_t width() const { return width_; }
    uint32_t height() const { return static_cast<uint32_t>(height_); }
    // A false from the receiver becomes an error here, which is how the script side stops a decode
    // partway.
    bool row(const uint8_t *samples, uint32_t y, std::string &error) override {
        if (receiver_(static_cast<int32_t>(y), samples, rowBytes_, height_)) return true;
        error = "no room for the picture";
        return false;
    }

private:
    RgbaRowReceiver receiver_;
    RgbaRowSpace space_;
    PadChoice pad_;
    uint32_t rowBytes_ = 0;
    int32_t height_ = 0;
    uint32_t width_ = 0;
};

// Returns false so that a catch block can fill the failure and leave in one statement. The System
// kind with ENOMEM is the pair that kindName in module.cpp reports as "memory".
bool memoryFailure(HostFailure &failure) {
    failure.kind = HostFailure::Kind::System;
    failure.systemError = ENOMEM;
    failure.message = "not enough memory";
    return false;
}

}  // namespace

bool describeFile(const std::string &fileName, RasterDescription &description,
                  HostFailure &failure) {
    return describeRaster(fileName, {}, description, failure);
}

bool decodeFile(const std::string &fileName, RgbaRowReceiver receiver, RgbaRowSpace space,
                PadChoice pad, DecodeReport &report, HostFailure &failure,
                std::optional<ScaledSize> maxSize) {
    try {
        RasterInput input;
        if (!input.open(fileName, {}, failure)) return false;
        RgbaSink sink(receiver, space, pad);
        const auto width = static_cast<uint32_t>(input.info().width);
        const auto height = static_cast<uint32_t>(input.info().height);
        // With a bound, the target size comes from the file's own size: 400 by 200 within 100 by
        // 100 gives 100 by 50.
        DecodeOutcome done =
            maxSize ? decodeRasterScaled(input, sink,
                                         fitWithin(width, height, maxSize->width, maxSize->height),
                                         failure)
                    : decodeRaster(input, sink, failure);
        if (done.result != DecodeResult::Done) return false;
        // Taken from the sink, not from input.info(), because a scaled decode delivers fewer or
        // shorter rows than the file holds.
        report.width = sink.width();
        report.height = sink.height();
        report.description = describeDecoded(input, done);
        if (done.ambiguousPad) {
            report.padNote = ambiguousPadText(done.pads, *done.ambiguousPad);
            // The note is stored without the advice and the warning with it, so a caller can show
            // the note beside its own controls. When both lanes vary, either choice has to be read
            // as alpha.
            report.warnings.push_back(
                *report.padNote +
                (done.pads.bothVary()
                     ? " (decode with {pad: 'last', alpha: true} or {pad: 'first', alpha: true} "
                       "to choose)"
                     : " (decode with {pad: 'last'} or {pad: 'first', alpha: true} to choose)"));
        }
        const PixelDataExtent &extent = report.description.extent;
        // Missing pixel data adds a warning here and the decode still succeeds.
        if (!extent.complete()) report.warnings.push_back(describeIncomplete(extent));
        return true;
    } catch (const std::bad_alloc &) {
        // Rows may already have reached the receiver by now, so false does not mean that nothing
        // was delivered.
        return memoryFailure(failure);
    }
}

bool encodeFile(const std::string &fileName, const uint8_t *rgba, uint32_t width, uint32_t height,
                int32_t depth, bool runLength, HostFailure &failure) {
    try {
        PictureShape shape;
        shape.width = width;
        shape.height = height;
        shape.kind = PictureKind::Rgba;
        // The stride is four bytes a pixel with no gap between rows: a width of 3 puts row 1 at
        // byte 12.
        RowsInMemory source(shape, rgba, size_t{width} * 4);
        RasterSave save;
        // The order matters: prepare settles the depth, and when it refuses, write is not called
        // and the named file is not touched by it.
        return save.prepare(source, depth, failure, DepthRule::SmallestExact) &&
               save.write(fileName, runLength, failure);
    } catch (const std::bad_alloc &) {
        return memoryFailure(failure);
    }
}

}  // namespace sunras::web
