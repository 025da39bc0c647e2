// sunras decode: a raster file, decoded by the host pipeline
// (pipeline/pipeline.h), written as PNG, PNM or PAM row by row as the rows
// come. The pipeline settles the picture's kind before the first row (with
// a first look at the rows where it must); the writer here takes every
// kind its format holds, and a 1-bit picture's rows as packed bits where
// the file stores them so.
#include <algorithm>
#include <memory>
#include <optional>

#include "commands.h"
#include "file_io.h"
#include "pipeline/pipeline.h"
#include "image_write.h"
#include "output_stream.h"

namespace sunras {
namespace {

// The kinds written: alpha only where the format holds it (PNG and PAM),
// and not when the lane named is the pad; palettes of colors as indexes
// where the format holds them (an indexed PNG, the map's order kept). PPM
// holds RGB whatever the picture is, so it takes RGB alone: then no first
// look at the rows asks whether a palette's colors in use are gray.
KindSet kindsOf(ImageFormat format, LaneUse lane) {
    if (format == ImageFormat::Ppm) return kindBit(PictureKind::Rgb);
    const KindSet opaque =
        kindBit(PictureKind::Bilevel) | kindBit(PictureKind::Gray) | kindBit(PictureKind::Rgb);
    const bool alpha =
        (format == ImageFormat::Png || format == ImageFormat::Pam) && lane != LaneUse::Pad;
    const KindSet indexed = format == ImageFormat::Png ? kindBit(PictureKind::Palette) : 0;
    return (alpha ? opaque | kindBit(PictureKind::Rgba) : opaque) | indexed;
}

// Whether every index of a row lies within a palette of count entries.
bool indexesWithin(const uint8_t *indexes, uint32_t width, uint32_t count) {
    uint8_t highest = 0;
    for (uint32_t x = 0; x < width; ++x) highest = std::max(highest, indexes[x]);
    return highest < count;
}

// The writer of an image file: rows of samples of the picture's kind,
// checked where the output demands it, packed as the file stores them.
class ImageSink : public RowSink {
public:
    ImageSink(ImageFormat format, const DecodeOptions &options, OutputStream &out,
              PendingOutput &output)
        : format_(format), options_(options), out_(out), output_(output) {}

    KindSet accepts() const override { return kindsOf(format_, options_.lane); }
    std::optional<PadLane> pad() const override { return options_.pad; }
    bool padIsAlpha() const override { return options_.lane == LaneUse::Alpha; }

    bool start(PictureShape &shape, std::string &error) override {
        plan_ = planImage(format_, shape.kind, shape.palette);
        // A map shorter than the depth's indexes may meet pixels past it,
        // which no entry of the PNG's palette would stand for.
        const size_t entries = shape.palette.size();
        if (shape.kind == PictureKind::Palette && shape.fileDepth <= 8 &&
            entries < (size_t{1} << shape.fileDepth))
            indexLimit_ = static_cast<uint32_t>(entries);
        width_ = shape.width;
        packer_ = choosePacker(plan_, width_);
        const bool bitsOut =
            plan_.samples == FileSamples::Bits || plan_.samples == FileSamples::WhiteBits;
        if (bitsOut && plan_.demand == RowDemand::None) {
            // A bit is 1 in the file where its color is black (PBM) or not (PNG).
            shape.packedBits = plan_.samples == FileSamples::WhiteBits ? PackedBits::WhiteIsOne
                                                                       : PackedBits::BlackIsOne;
        }
        packedBits_ = shape.packedBits != PackedBits::None;
        writer_ = plan_.format == ImageFormat::Png
                      ? startPng(out_, plan_, width_, shape.height, error)
                      : startPnm(out_, plan_, width_, shape.height, error);
        if (writer_ == nullptr) return false;
        // Only the header is in the stream's block yet: nothing has been written.
        if (std::optional<uint64_t> bytes = writer_->fileBytes()) output_.reserve(*bytes);
        return true;
    }

    // Samples the file takes as they are go straight into the writer's row.
    uint8_t *rowSpace(uint32_t) override { return direct() ? writer_->rowSpace() : nullptr; }

    bool row(const uint8_t *samples, uint32_t y, std::string &error) override {
        if (indexLimit_ != 0 && !indexesWithin(samples, width_, indexLimit_)) {
            error = "row " + std::to_string(y + 1) + " has pixels past the color map's " +
                    std::to_string(indexLimit_) +
                    " entries, which an indexed PNG cannot hold: write PPM or PAM instead";
            return false;
        }
        if (!direct()) {
            if (!rowMeetsDemand(samples, width_, plan_.kind, plan_.demand)) {
                error = demandRefusal(plan_.demand);
                return false;
            }
            packer_.pack(samples, width_, writer_->rowSpace());
        }
        return writer_->putRow(error);
    }

    bool finish(std::string &error) { return writer_->finish(error); }

private:
    // Whether the rows handed in are the file's rows: packed bits, or
    // samples that need neither a check nor packing.
    bool direct() const { return packedBits_ || packer_.identity(); }

    ImageFormat format_;
    const DecodeOptions &options_;
    OutputStream &out_;
    PendingOutput &output_;
    ImagePlan plan_;
    SamplePacker packer_;
    uint32_t width_ = 0;
    uint32_t indexLimit_ = 0;  // palette entries the indexes are checked against, or 0
    bool packedBits_ = false;
    std::unique_ptr<RowWriter> writer_;
};

int decodeFile(const std::string &inputName, const std::string &outputName,
               const DecodeOptions &options) {
    std::optional<ImageFormat> format = options.format;
    if (!format) format = outputName == "-" ? ImageFormat::Png : formatOfFileName(outputName);
    if (!format)
        return fail(outputName,
                    "cannot tell the format from the name: give --format "
                    "png|pnm|pbm|pgm|ppm|pam");

    std::string error;
    NamedInput named;
    if (!named.open(inputName, error)) return fail(inputName, error);
    RasterInput input;
    HostFailure failure;
    if (!input.open(named.path(), {options.strict}, failure))
        return fail(inputName, failureText(failure, DepthOption));

    // Rows go out through the output's descriptor as they are made; for "-"
    // straight to standard output.
    PendingOutput output;
    if (!output.open(outputName, error, PendingOutput::StandardOutput::Direct))
        return fail(outputName, error);
    OutputStream out(output.descriptor(), output.replacesFile());
    ImageSink sink(*format, options, out, output);
    DecodeOutcome outcome = decodeRaster(input, sink, failure);
    if (outcome.result != DecodeResult::Done)
        return fail(failure.kind == HostFailure::Kind::Sink ? outputName : inputName,
                    failureText(failure, DepthOption));
    if (!sink.finish(error)) return fail(outputName, error);
    if (!output.commit(error)) return fail(outputName, error);
    if (outcome.ambiguousPad)
        warn(options.quiet, inputName,
             ambiguousPadText(outcome.pads, *outcome.ambiguousPad) +
                 (outcome.pads.bothVary() ? " (--alpha last or --alpha first chooses)"
                                          : " (--pad last or --alpha first chooses)"));
    const std::optional<PixelDataExtent> &extent = outcome.extent;
    return extent && !extent->complete() ? warnIncomplete(options.quiet, inputName, *extent) : 0;
}

}  // namespace

int runDecode(const std::string &inputName, const std::string &outputName,
              const DecodeOptions &options) {
    return runFileJob(inputName, outputName, options.verbose, "not enough memory to decode it",
                      [&] { return decodeFile(inputName, outputName, options); });
}

}  // namespace sunras
