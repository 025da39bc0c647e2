// decodeRaster: a raster input's rows as samples of the kind a sink takes
// (pipeline.h).
//
// The kind must be known before the first row. The depth and the palette,
// which the filter installs before the rows, settle it for most files;
// where they cannot (a palette with colors of which the picture may use
// only gray ones, a 32-bit picture whose pad lane must be found or may
// vary), a first pass looks at the rows without delivering them, and stops
// as soon as what it learns cannot change. Then the delivering pass. (An
// 8-bit run-length file, which the filter decodes whole before its first
// row, is looked at in its stream instead, and delivered in one pass.)
// Either way the pipeline holds a few rows, never the picture.
#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

#include "kernel/stand_in.h"
#include "pipeline/bit_tables.h"
#include "pipeline/host_status.h"
#include "pipeline/opaque_rgba.h"
#include "pipeline/picture_rows.h"
#include "pipeline/pipeline.h"
#include "pipeline/raster_file.h"
#include "pipeline/run_length_rows.h"
#include "pipeline/scaled_rows.h"
#include "pipeline/stream_survey.h"

namespace sunras {
namespace {

// What a first pass learns about the rows: a survey of the classes of
// their indexes, or of their pad lanes.
struct RowSurvey {
    IndexColors colors;
    IndexClassSurvey indexes;
    PadStatistics pads;
};

// The kind delivered for a picture whose own kind is natural: the
// palette for colored indexes when the sink takes it, else natural or the
// nearest wider kind the sink takes, else the palette; nothing when none
// fits.
std::optional<PictureKind> deliveredKind(PictureKind natural, KindSet accepts, bool indexed) {
    auto takes = [accepts](PictureKind kind) { return (accepts & kindBit(kind)) != 0; };
    if (indexed && natural == PictureKind::Rgb && takes(PictureKind::Palette))
        return PictureKind::Palette;
    constexpr PictureKind widening[] = {PictureKind::Bilevel, PictureKind::Gray, PictureKind::Rgb,
                                        PictureKind::Rgba};
    bool reached = false;
    for (PictureKind kind : widening) {
        reached = reached || kind == natural;
        if (reached && takes(kind)) return kind;
    }
    if (indexed && takes(PictureKind::Palette)) return PictureKind::Palette;
    return std::nullopt;
}

// The colors of the indexes of a bitmap of depth 1, 4 or 8: its palette,
// or the gray levels of its depth.
std::vector<Rgb> indexColorsOfBitmap(const BitmapDescriptor &bitmap) {
    const PixelLayout layout = layoutOf(bitmap);
    const uint32_t count =
        layout.entryCount > 0 ? static_cast<uint32_t>(layout.entryCount) : 1u << layout.depth;
    std::vector<Rgb> palette(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Rgba c = indexColor(layout, i);
        palette[i] = {c.red, c.green, c.blue};
    }
    return palette;
}

// The delivering pass: rows turned into the kind delivered, straight into
// the sink's row space where it has one.
struct Delivery {
    PictureShape shape;
    RowConverter converter;
    bool widen = false;               // converted as RGB, delivered as RGBA
    std::array<uint8_t, 256> bits{};  // each 1-bit byte as delivered, when shape.packedBits
    std::vector<uint8_t> converted;   // the converter's samples, when widened
    std::vector<uint8_t> delivered;   // the samples, when the sink has no row space
};

// One decode: the input, the sink, and what the passes learn.
struct DecodeRun {
    RasterInput &input;
    RowSink &sink;
    HostFailure &failure;
    std::optional<PadLane> pad;
    bool alphaMatters;
    bool looking = false;
    bool stopped = false;
    bool sinkFailed = false;
    RowSurvey survey;
    Delivery delivery;

    DecodeRun(RasterInput &in, RowSink &out, HostFailure &f)
        : input(in),
          sink(out),
          failure(f),
          pad(out.pad()),
          alphaMatters((out.accepts() & kindBit(PictureKind::Rgba)) != 0) {}

    bool sinkError(const std::string &error) {
        failure.kind = HostFailure::Kind::Sink;
        failure.message = error;
        sinkFailed = true;
        return false;
    }

    // Whether every kind the rows could make is delivered as the same kind:
    // then no first pass is needed.
    std::optional<PictureKind> sameWhateverTheRows(const BitmapDescriptor &bitmap) const {
        if (bitmap.bitsPerPixel > 8) return std::nullopt;
        const KindSet accepts = sink.accepts();
        std::optional<PictureKind> first = deliveredKind(PictureKind::Bilevel, accepts, true);
        for (PictureKind natural : {PictureKind::Gray, PictureKind::Rgb})
            if (deliveredKind(natural, accepts, true) != first) return std::nullopt;
        return first;
    }

    // The natural kind from a first pass, and the pad lane of a 32-bit bitmap.
    PictureKind kindOfSurvey(const BitmapDescriptor &bitmap, PadLane &lane) const {
        lane = pad ? *pad : survey.pads.lane();
        if (bitmap.bitsPerPixel == 32)
            return kindFromPads(survey.pads, lane, alphaMatters, !pad.has_value());
        return kindFromSurvey(survey.indexes);
    }

    bool surveySettled(const BitmapDescriptor &bitmap) const {
        if (bitmap.bitsPerPixel != 32) return survey.indexes.settled();
        // A pad lane found in the picture needs every row: a lane may vary
        // in the last.
        if (!pad) return false;
        return !alphaMatters || !survey.pads.constant(*pad);
    }

    bool startDelivery(const BitmapDescriptor &loaded, PictureKind natural, PadLane lane);
    bool deliver(const uint8_t *row, uint32_t y);
    int32_t firstRow(const BitmapDescriptor &bitmap);
    // The rows of the first load, and of the second when the first looked.
    int32_t firstPassRow(const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y);
    int32_t secondPassRow(const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y);
    // Whether the host lets row y of pass go on; a stop is remembered.
    bool proceed(DecodePass pass, uint32_t y);

    int32_t paletteEntries = 0;           // installed by the filter, seen at the first row
    std::optional<PadLane> ambiguousPad;  // the lane taken in an ambiguous pad layout
};

bool DecodeRun::startDelivery(const BitmapDescriptor &loaded, PictureKind natural, PadLane lane) {
    BitmapDescriptor bitmap = loaded;
    if (bitmap.bitsPerPixel == 32 && lane == PadLane::Last) bitmap.hostFlags |= HostFlagPadLast;
    const bool indexed = bitmap.bitsPerPixel <= 8;
    std::optional<PictureKind> kind = deliveredKind(natural, sink.accepts(), indexed);
    if (!kind) {
        failure.kind = HostFailure::Kind::Unaccepted;
        failure.message = "a file of depth " + std::to_string(bitmap.bitsPerPixel) +
                          " holds no picture of a kind this reader takes";
        return false;
    }
    Delivery &d = delivery;
    // Converted as RGB and widened, unless the converter gives RGBA itself
    // (24-bit pixels, which have no alpha).
    d.widen =
        *kind == PictureKind::Rgba && natural != PictureKind::Rgba && bitmap.bitsPerPixel != 24;
    const PictureKind converted = d.widen ? PictureKind::Rgb : *kind;
    if (!chooseRowConverter(bitmap, converted, d.converter)) {
        failure.kind = HostFailure::Kind::Format;
        failure.message =
            "a picture of depth " + std::to_string(bitmap.bitsPerPixel) + " cannot be decoded";
        return false;
    }
    d.shape.width = static_cast<uint32_t>(bitmap.width);
    d.shape.height = static_cast<uint32_t>(bitmap.height);
    d.shape.fileDepth = bitmap.bitsPerPixel;
    d.shape.kind = *kind;
    if (*kind == PictureKind::Palette) d.shape.palette = indexColorsOfBitmap(bitmap);
    std::string error;
    if (!sink.start(d.shape, error)) return sinkError(error);
    // Packed bits are taken straight from the 1-bit rows of a bilevel picture.
    if (*kind != PictureKind::Bilevel || bitmap.bitsPerPixel != 1)
        d.shape.packedBits = PackedBits::None;
    if (d.shape.packedBits != PackedBits::None) {
        const bool whiteIsOne = d.shape.packedBits == PackedBits::WhiteIsOne;
        const Rgba *colors = d.converter.indexes.colors.data();
        const uint8_t one[2] = {uint8_t{(colors[0].red != 0) == whiteIsOne},
                                uint8_t{(colors[1].red != 0) == whiteIsOne}};
        d.bits = bitMapTable(one);
    }
    if (d.widen) d.converted.resize(static_cast<size_t>(d.converter.sampleBytes()));
    d.delivered.resize(static_cast<size_t>(d.shape.rowBytes()));
    return true;
}

bool DecodeRun::deliver(const uint8_t *row, uint32_t y) {
    Delivery &d = delivery;
    uint8_t *place = sink.rowSpace(y);
    if (place == nullptr) place = d.delivered.data();
    const uint32_t width = d.shape.width;
    if (d.shape.packedBits != PackedBits::None) {
        const uint32_t bytes = (width + 7) / 8;
        for (uint32_t i = 0; i < bytes; ++i) place[i] = d.bits[row[i]];
        // The bits past the last pixel are 0.
        if (width % 8)
            place[bytes - 1] = static_cast<uint8_t>(place[bytes - 1] & (0xFF00u >> (width % 8)));
    } else if (d.widen) {
        d.converter.convert(row, d.converted.data());
        addOpaqueAlpha(d.converted.data(), place, width, false);
    } else {
        d.converter.convert(row, place);
    }
    std::string error;
    return sink.row(place, y, error) || sinkError(error);
}

// The first row of the first pass: the kind settled, or the first pass
// made a look at the rows.
int32_t DecodeRun::firstRow(const BitmapDescriptor &bitmap) {
    KindQuestion question = askKind(bitmap, pad.has_value(), alphaMatters);
    // A lane named as alpha is alpha, whatever it holds.
    if (bitmap.bitsPerPixel == 32 && sink.padIsAlpha() && alphaMatters)
        question = {PictureKind::Rgba, false};
    looking = question.needsSurvey;
    std::optional<PictureKind> kind = question.kind;
    if (looking) {
        if (sameWhateverTheRows(bitmap)) {
            // Any kind the rows make is delivered alike; RGB stands for them.
            looking = false;
            kind = PictureKind::Rgb;
        }
    }
    if (looking) {
        survey.colors = indexColorsOf(layoutOf(bitmap));
        survey.indexes.colors = &survey.colors;
        // The filter has decoded a run-length file's whole stream before
        // this first row, so a second pass would decode it again; an 8-bit
        // stream tells the survey without that.
        if (input.runLength() && bitmap.bitsPerPixel == 8 &&
            surveyRunLengthStream(input.bytes(), input.header(), survey.indexes)) {
            looking = false;
            kind = kindFromSurvey(survey.indexes);
        }
    }
    if (!looking && !startDelivery(bitmap, *kind, pad.value_or(PadLane::First)))
        return StatusSeenEnough;
    return StatusSuccess;
}

bool DecodeRun::proceed(DecodePass pass, uint32_t y) {
    if (sink.proceed(pass, y, static_cast<uint32_t>(input.info().height))) return true;
    stopped = true;
    return false;
}

int32_t DecodeRun::firstPassRow(const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) {
    const auto at = static_cast<uint32_t>(y);
    if (y == 0) paletteEntries = bitmap.paletteEntryCount;
    if (y == 0 && firstRow(bitmap) != StatusSuccess) return StatusSeenEnough;
    if (!proceed(looking ? DecodePass::Looking : DecodePass::Delivering, at))
        return StatusSeenEnough;
    if (!looking) return deliver(row, at) ? StatusSuccess : StatusSeenEnough;
    // The pad lanes of the rows the file holds: a cut file's zeros past them
    // would make a lane of one value vary (where the extent is known yet:
    // always for plain files).
    if (bitmap.bitsPerPixel == 32) {
        if (!input.extent() || y < input.extent()->wholeRows())
            survey.pads.feed(row, static_cast<uint32_t>(bitmap.width));
    } else
        survey.indexes.feed(row, static_cast<uint32_t>(bitmap.width));
    return surveySettled(bitmap) ? StatusSeenEnough : StatusSuccess;
}

int32_t DecodeRun::secondPassRow(const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) {
    const auto at = static_cast<uint32_t>(y);
    if (y == 0) {
        PadLane lane = PadLane::First;
        PictureKind kind = kindOfSurvey(bitmap, lane);
        if (bitmap.bitsPerPixel == 32 && !pad && survey.pads.ambiguous()) ambiguousPad = lane;
        if (!startDelivery(bitmap, kind, lane)) return StatusSeenEnough;
    }
    if (!proceed(DecodePass::Delivering, at)) return StatusSeenEnough;
    return deliver(row, at) ? StatusSuccess : StatusSeenEnough;
}

// How much pixel data the file holds, when its plain rows have not told:
// a run-length file's stream is counted from the filter's own reads of it,
// which the stand-in kernel shows while the first pass loads it
// (kernel/stand_in.h), so that the file is not read twice; what those
// reads did not reach is read at the end.
class StreamMeasuring {
public:
    explicit StreamMeasuring(RasterInput &input) : input_(input), measured_(input.extent()) {
        if (measured_ || !input.wholeHeader()) return;
        std::string error;
        counting_ = measure_.start(input.fileSize(), input.header(), error);
        if (counting_)
            watching_ = sunras_kernel::watchReads(input.filterPath().c_str(), feed, this);
    }
    StreamMeasuring(const StreamMeasuring &) = delete;
    StreamMeasuring &operator=(const StreamMeasuring &) = delete;
    ~StreamMeasuring() { stopWatching(); }

    void stopWatching() {
        if (watching_) sunras_kernel::stopWatchingReads();
        watching_ = false;
    }

    // The extent; nothing when it could not be measured.
    std::optional<PixelDataExtent> finish() {
        stopWatching();
        if (!counting_) return measured_;
        counting_ = false;
        try {
            PixelDataExtent extent;
            std::string error;
            if (measure_.finish(input_.bytes(), extent, error)) measured_ = extent;
        } catch (const std::bad_alloc &) {
            measured_.reset();  // not measured: nothing is said about it
        }
        return measured_;
    }

private:
    static void feed(void *context, uint64_t offset, const uint8_t *bytes, size_t count) {
        static_cast<StreamMeasuring *>(context)->measure_.feed(offset, bytes, count);
    }

    RasterInput &input_;
    std::optional<PixelDataExtent> measured_;
    ExtentMeasure measure_;
    bool counting_ = false;
    bool watching_ = false;
};

// The failure of a load that ended with status: out of memory and a failed
// read are the system's; the rest is the file's.
void setLoadFailure(int32_t status, const FileInfoRecord &info, HostFailure &failure) {
    const int systemError = status == StatusNoMemory ? ENOMEM : fileErrorOf(status);
    failure.kind = systemError != 0 ? HostFailure::Kind::System : HostFailure::Kind::Format;
    failure.systemError = systemError;
    failure.status = status;
    failure.message = loadFailureText(status, info);
}

// The outcome's result, and the failure of a load that did not succeed.
void settleOutcome(const DecodeRun &run, int32_t status, DecodeOutcome &outcome) {
    HostFailure &failure = run.failure;
    if (run.stopped) {
        outcome.result = DecodeResult::Stopped;
        return;
    }
    if (failure.kind != HostFailure::Kind::None) return;
    if (status != StatusSuccess) {
        setLoadFailure(status, run.input.info(), failure);
        return;
    }
    outcome.result = DecodeResult::Done;
}

// Where a pass takes its rows from: the filter's load, or (FewRows) for a
// run-length file its stream decoded here as the rows are taken, so that
// the filter does not first decode the whole picture.
enum class RowOrigin { Filter, FewRows };

int32_t streamRows(RasterInput &input, RowOrigin origin, const RowHandler &handler) {
    FileInfoRecord info = input.info();
    if (origin == RowOrigin::FewRows && input.runLength())
        return streamRunLengthRows(input.filterPath(), input.bytes(), input.fileSize(),
                                   input.header(), info, handler);
    return streamRasterRows(input.filterPath(), info, handler);
}

DecodeOutcome decodeRows(RasterInput &input, RowSink &sink, RowOrigin origin,
                         HostFailure &failure) {
    StreamMeasuring measuring(input);
    DecodeRun run(input, sink, failure);
    int32_t status = streamRows(
        input, origin, [&run](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) {
            return run.firstPassRow(bitmap, row, y);
        });
    measuring.stopWatching();
    const bool failedEarly = failure.kind != HostFailure::Kind::None || run.stopped;
    if (run.looking && !failedEarly && (status == StatusSuccess || status == StatusSeenEnough)) {
        status = streamRows(input, origin,
                            [&run](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) {
                                return run.secondPassRow(bitmap, row, y);
                            });
    }
    DecodeOutcome outcome;
    outcome.extent = measuring.finish();
    outcome.paletteEntries = run.paletteEntries;
    outcome.pads = run.survey.pads;
    outcome.ambiguousPad = run.ambiguousPad;
    settleOutcome(run, status, outcome);
    return outcome;
}

}  // namespace

DecodeOutcome decodeRaster(RasterInput &input, RowSink &sink, HostFailure &failure) {
    return decodeRows(input, sink, RowOrigin::Filter, failure);
}

namespace {

// The shape, and no row, for a sink of like's choices.
class ShapeSink : public RowSink {
public:
    ShapeSink(const RowSink &like, PictureShape &shape) : like_(like), shape_(shape) {}
    KindSet accepts() const override { return like_.accepts(); }
    std::optional<PadLane> pad() const override { return like_.pad(); }
    bool padIsAlpha() const override { return like_.padIsAlpha(); }
    bool start(PictureShape &shape, std::string &) override {
        shape_ = shape;
        return true;
    }
    bool row(const uint8_t *, uint32_t, std::string &) override { return true; }
    bool proceed(DecodePass pass, uint32_t, uint32_t) override {
        return pass != DecodePass::Delivering;
    }

private:
    const RowSink &like_;
    PictureShape &shape_;
};

}  // namespace

DecodeResult decodeShape(RasterInput &input, const RowSink &like, PictureShape &shape,
                         HostFailure &failure) {
    ShapeSink sink(like, shape);
    return decodeRaster(input, sink, failure).result;
}

DecodeOutcome decodeRasterScaled(RasterInput &input, RowSink &sink, ScaledSize size,
                                 HostFailure &failure) {
    const ScaledSize own{static_cast<uint32_t>(input.info().width),
                         static_cast<uint32_t>(input.info().height)};
    if (size == own) return decodeRaster(input, sink, failure);
    ScaledSink scaled(sink, size);
    return decodeRows(input, scaled, RowOrigin::FewRows, failure);
}

namespace {

// Of the two whole lengths next to length * scale / of, the one that keeps
// the aspect width : height best (the other side is bound); the smaller on
// a tie, at least 1.
uint32_t nearestAspect(uint64_t length, uint64_t bound, uint64_t of, uint64_t width,
                       uint64_t height, bool widthFree) {
    const uint64_t low = length * bound / of;
    // How far a free side of n is from the aspect, times a common factor:
    // |height * n - width * bound| for a free width; for a free height
    // |width * n - height * bound| over n.
    auto off = [&](uint64_t n) {
        const uint64_t a = widthFree ? n * height : n * width;
        const uint64_t b = widthFree ? width * bound : height * bound;
        return a > b ? a - b : b - a;
    };
    if (low == 0) return 1;
    // Compared without division.
    const bool higher =
        widthFree ? off(low + 1) < off(low) : off(low + 1) * low < off(low) * (low + 1);
    return static_cast<uint32_t>(higher ? low + 1 : low);
}

}  // namespace

ScaledSize fitWithin(uint32_t width, uint32_t height, uint32_t maxWidth, uint32_t maxHeight) {
    if (width == 0 || height == 0 || (maxWidth >= width && maxHeight >= height))
        return {width, height};
    maxWidth = std::max<uint32_t>(1, maxWidth);
    maxHeight = std::max<uint32_t>(1, maxHeight);
    // The bound of the wider aspect leaves the other side free.
    if (uint64_t{maxWidth} * height >= uint64_t{maxHeight} * width)
        return {nearestAspect(width, maxHeight, height, width, height, true), maxHeight};
    return {maxWidth, nearestAspect(height, maxWidth, width, width, height, false)};
}

std::string ambiguousPadText(const PadStatistics &pads, PadLane taken) {
    if (pads.bothVary())
        return "the 32-bit pad layout is ambiguous: the first and the last byte of each pixel "
               "both vary, as alpha and a color would in either order; taken as alpha first, "
               "the format's own layout, which this project and most writers use";
    return std::string(
               "the 32-bit pad layout is ambiguous: the last byte of each pixel holds "
               "one value, as a pad last would, and the first varies, as alpha first "
               "would with a red that never changes; taken as ") +
           (taken == PadLane::Last ? "pad last" : "alpha first");
}

bool readIndexColors(RasterInput &input, std::vector<Rgb> &palette, HostFailure &failure) {
    palette.clear();
    if (input.info().bitsPerPixel > 8) return true;
    // The load installs the palette before the first row, and is stopped
    // there; a bitmap one row high spares a run-length file's decode.
    FileInfoRecord info = input.info();
    BitmapDescriptor bitmap{};
    const int32_t status = loadBitmapMarks(input.filterPath(), info, bitmap);
    if (status == StatusSuccess) {
        palette = indexColorsOfBitmap(bitmap);
        return true;
    }
    setLoadFailure(status, input.info(), failure);
    return false;
}

}  // namespace sunras
