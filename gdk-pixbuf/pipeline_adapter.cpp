// The gdk-pixbuf loader's use of the host pipeline (pipeline/pipeline.h).
#include "pipeline_adapter.h"

#include <cerrno>
#include <new>

#include "pipeline/pipeline.h"
#include "raster/format.h"

namespace sunras::pixbuf {
namespace {

// How a failure names the save option that sets the depth (gdk_pixbuf_save's
// "depth" key).
constexpr const char *DepthOption = "depth ";

// Returns false every time, so a bool function can record the failure and leave in a single return
// statement.
bool fail(Failure &failure, Failure::Kind kind, const std::string &message) {
    failure.kind = kind;
    failure.message = message;
    return false;
}

// A failure of the pipeline in the classes gdk-pixbuf reports: no raster
// magic and depths without rows are of an unknown type, a header that lies
// is corrupt, memory refused is memory.
bool failWith(const HostFailure &host, const RasterInput &input, Failure &failure) {
    using Kind = HostFailure::Kind;
    const std::string text = failureText(host, DepthOption);
    // The kind of host failure picks the class, while the text stays the same whichever class is
    // chosen. Among system errors only ENOMEM counts as memory; any other errno becomes a plain
    // Failed.
    switch (host.kind) {
    case Kind::System:
        return fail(failure,
                    host.systemError == ENOMEM ? Failure::Kind::NoMemory : Failure::Kind::Failed,
                    text);
    case Kind::Format: {
        // The header's depth is consulted only once the whole header is there; an input too short
        // for one falls through to the status alone.
        const bool noDepth =
            input.wholeHeader() && !raster::isFileDepth(static_cast<int32_t>(input.header().depth));
        const bool unknown = host.status == StatusInvalidFormat || noDepth;
        return fail(failure, unknown ? Failure::Kind::UnknownType : Failure::Kind::Corrupt, text);
    }
    case Kind::Unaccepted: return fail(failure, Failure::Kind::UnknownType, text);
    default: return fail(failure, Failure::Kind::Corrupt, text);
    }
}

// The pipeline's sink over the loader's row target: RGB or RGBA rows, put
// straight where the target keeps them.
class TargetSink : public RowSink {
public:
    TargetSink(const RowTarget &target, RasterShape &shape, Failure &failure)
        : target_(target), shape_(shape), failure_(failure) {}

    KindSet accepts() const override { return ColorKinds; }

    // The alpha that readRaster guessed from the depth is replaced here by the kind the pipeline
    // settled on, before the target allocates its picture from the shape.
    bool start(PictureShape &picture, std::string &error) override {
        shape_.alpha = picture.kind == PictureKind::Rgba;
        if (target_.start(shape_, failure_)) return true;
        error = failure_.message;
        // Remembered so that readRaster returns at once and the target's own failure is not
        // overwritten by a translated host failure.
        refused_ = true;
        return false;
    }
    // The place is kept for the call of row that follows, which needs it to tell whether the
    // samples are already there.
    uint8_t *rowSpace(uint32_t y) override {
        place_ = target_.place(static_cast<int32_t>(y));
        return place_;
    }
    bool row(const uint8_t *samples, uint32_t y, std::string &error) override {
        if (place_ == nullptr) {
            error = "no room for the row";
            return false;
        }
        // Samples converted straight into the target's row need no copy. Otherwise only the pixels
        // are copied, 4 or 3 bytes each: an RGBA row 10 pixels wide takes 40 bytes, and any
        // padding up to the row stride is left alone.
        if (samples != place_)
            std::memcpy(place_, samples,
                        size_t{shape_.alpha ? 4u : 3u} * static_cast<uint32_t>(shape_.width));
        target_.done(static_cast<int32_t>(y));
        return true;
    }
    // Whether the target refused the picture (its failure says why).
    bool refused() const { return refused_; }

private:
    // These are references to readRaster's own arguments and shape, so a change to the shape here
    // is seen there, and the sink must not outlive that call.
    const RowTarget &target_;
    RasterShape &shape_;
    Failure &failure_;
    uint8_t *place_ = nullptr;
    bool refused_ = false;
};

// Opens source into input: the bytes held, or a duplicate of the caller's
// descriptor.
bool openSource(const LoadSource &source, RasterInput &input, HostFailure &failure) {
    // Held bytes win when both are set; the descriptor is used only when held is null.
    if (source.held != nullptr) return source.held->open(input, {}, failure);
    return input.openDuplicate(source.descriptor, {}, failure);
}

}  // namespace

bool readRaster(const LoadSource &source, const RowTarget &target, Failure &failure) {
    try {
        RasterInput input;
        HostFailure host;
        if (!openSource(source, input, host)) return failWith(host, input, failure);
        // How much pixel data there is, before the first row: rows past its
        // end are not reported as updated.
        std::string error;
        int readError = 0;
        const std::optional<PixelDataExtent> &extent = input.measure(&error, &readError);
        // Without an extent, a read error is told apart from bad content first; only then does the
        // depth decide between a corrupt file and an unknown type.
        if (!extent)
            return fail(failure,
                        readError != 0 ? Failure::Kind::Failed
                        : raster::isFileDepth(input.info().bitsPerPixel)
                            ? Failure::Kind::Corrupt
                            : Failure::Kind::UnknownType,
                        error);
        RasterShape shape;
        shape.width = input.info().width;
        shape.height = input.info().height;
        shape.depth = input.info().bitsPerPixel;
        shape.type = input.header().type;
        // Provisional: a 32-bit file is checked by fits as if it had four channels, the larger
        // case, and the sink's start corrects it later.
        shape.alpha = shape.depth == 32;
        shape.presentRows = extent->complete() ? shape.height : extent->endRow;
        // Scaling while decoding needs both wanted sizes to be within the picture's. For a 100 x
        // 50 picture, a wish for 200 x 25 is decoded at full size and left to the caller to scale.
        const bool scaled = target.wantedWidth > 0 && target.wantedHeight > 0 &&
                            target.wantedWidth <= shape.width &&
                            target.wantedHeight <= shape.height;
        // Rounded up, in 64 bits so the product cannot overflow: with 33 of 100 rows present and
        // 10 wanted, (330 + 99) / 100 gives 4. This must come before the height is replaced below.
        if (scaled) {
            // A scaled row holds data when any of the rows it covers does.
            shape.presentRows = static_cast<int32_t>(
                (int64_t{shape.presentRows} * target.wantedHeight + shape.height - 1) /
                shape.height);
            shape.width = target.wantedWidth;
            shape.height = target.wantedHeight;
        }
        if (!target.fits(shape, failure)) return false;

        TargetSink sink(target, shape, failure);
        const ScaledSize size{static_cast<uint32_t>(shape.width),
                              static_cast<uint32_t>(shape.height)};
        const DecodeOutcome done =
            scaled ? decodeRasterScaled(input, sink, size, host) : decodeRaster(input, sink, host);
        if (sink.refused()) return false;
        if (done.result != DecodeResult::Done) return failWith(host, input, failure);
        if (done.ambiguousPad && target.ambiguousPad)
            target.ambiguousPad(ambiguousPadText(done.pads, *done.ambiguousPad));
        // Checked last, so the rows that exist have already reached the target when an incomplete
        // file is reported as a failure.
        if (!extent->complete())
            return fail(failure, Failure::Kind::Corrupt,
                        "the file ends early: " + describeIncomplete(*extent));
        return true;
    } catch (const std::bad_alloc &) {
        return fail(failure, Failure::Kind::NoMemory, "not enough memory to load the picture");
    }
}

void offerHugePages(void *block, size_t size) { adviseHugePages(block, size); }

// Can be called again as bytes arrive. A wrong byte settles the answer at once, even the first; a
// matching but short header leaves known false, meaning more bytes are needed.
InputBound inputBound(const uint8_t *bytes, uint64_t count) {
    InputBound bound;
    for (uint64_t i = 0; i < count && i < sizeof raster::RasterMagic; ++i)
        if (bytes[i] != raster::RasterMagic[i]) {
            bound.known = true;
            return bound;
        }
    if (count < HeaderBytes) return bound;
    std::optional<RasterHeaderFields> header = parseRasterHeader(bytes, count);
    bound.known = true;
    // A header that does not parse is still a final answer: known, but not a raster.
    if (!header) return bound;
    bound.raster = true;
    bound.width = static_cast<int32_t>(header->width);
    bound.height = static_cast<int32_t>(header->height);
    bound.bytes = rasterInputLimit(*header);
    return bound;
}

bool isSaveDepth(int32_t depth) { return raster::isFileDepth(depth); }

bool writeRaster(const std::string &fileName, const SamplesView &picture, int32_t depth,
                 bool runLength, std::string &warning, Failure &failure) {
    try {
        PictureShape shape;
        shape.width = static_cast<uint32_t>(picture.width);
        shape.height = static_cast<uint32_t>(picture.height);
        shape.kind = picture.alpha ? PictureKind::Rgba : PictureKind::Rgb;
        RowsInMemory source(shape, picture.pixels, static_cast<size_t>(picture.rowStride));
        RasterSave save;
        HostFailure host;
        // Writing starts only if prepare succeeded, and whichever step fails leaves its reason in
        // host for the switch below.
        if (save.prepare(source, depth, host, DepthRule::SmallestExact) &&
            save.write(fileName, runLength, host)) {
            // Set on success only, and emptied when the save has nothing to warn about.
            warning = save.warning().value_or(std::string());
            return true;
        }
        const std::string text = failureText(host, DepthOption);
        switch (host.kind) {
        // A refused conversion is reported as a bad option, since the text names the depth option
        // as its cause.
        case HostFailure::Kind::Conversion: return fail(failure, Failure::Kind::BadOption, text);
        case HostFailure::Kind::System:
            if (host.systemError == ENOMEM) return fail(failure, Failure::Kind::NoMemory, text);
            [[fallthrough]];
        default: return fail(failure, Failure::Kind::Failed, text);
        }
    } catch (const std::bad_alloc &) {
        return fail(failure, Failure::Kind::NoMemory, "not enough memory to save the picture");
    }
}

}  // namespace sunras::pixbuf
