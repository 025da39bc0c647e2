// The Python module's use of the host pipeline (pipeline_adapter.h).
#include "pipeline_adapter.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "pipeline/pipeline.h"
#include "pipeline/pending_output.h"

namespace sunras::python {
namespace {

// The decoded rows straight into one block of samples, which the module
// then hands to NumPy.
class SampleSink : public RowSink {
public:
    SampleSink(KindSet accepts, std::optional<PadLane> pad, DecodedPicture &picture)
        : accepts_(accepts), pad_(pad), picture_(picture) {}

    KindSet accepts() const override { return accepts_; }
    std::optional<PadLane> pad() const override { return pad_; }

    // Picks where the rows will land, so it must run before rowSpace, which relies on the
    // rowBytes_ and wentInto set here. Returning false ends the decode, with error saying why.
    bool start(PictureShape &shape, std::string &error) override {
        picture_.shape = shape;
        rowBytes_ = static_cast<size_t>(shape.rowBytes());
        // The dimensions must match exactly, their number included: an RGB picture 4 wide and 3
        // high needs {3, 4, 3}, a gray one {3, 4}. On a mismatch the caller's array is left
        // untouched and the rows go to a block of their own.
        if (picture_.into != nullptr && picture_.intoDimensions == dimensionsOf(shape)) {
            picture_.wentInto = true;
            return true;
        }
        const size_t total = rowBytes_ * shape.height;
        // Every row is written (the filter hands over missing rows as
        // zeros), so the samples need no clearing first.
        picture_.samples.reset(new (std::nothrow) uint8_t[total]);
        if (!picture_.samples) {
            // Kept as a flag because the error text alone would not tell decodePicture to report a
            // system failure with ENOMEM.
            outOfMemory_ = true;
            error = "not enough memory";
            return false;
        }
        adviseHugePages(picture_.samples.get(), total);
        return true;
    }
    // Rows lie end to end without gaps, in either destination: with 12 bytes a row, row 2 starts
    // at byte 24.
    uint8_t *rowSpace(uint32_t y) override {
        return (picture_.wentInto ? picture_.into : picture_.samples.get()) + rowBytes_ * y;
    }
    // Nothing is left to do here, since the row was already decoded in its final place through
    // rowSpace.
    bool row(const uint8_t *, uint32_t, std::string &) override { return true; }

    bool outOfMemory() const { return outOfMemory_; }

private:
    KindSet accepts_;
    std::optional<PadLane> pad_;
    // Held by reference, so the picture must outlive the sink.
    DecodedPicture &picture_;
    size_t rowBytes_ = 0;
    bool outOfMemory_ = false;
};

// The result is false in every case, so that a caller can fill failure and return in one
// statement.
bool systemFailure(HostFailure &failure, int systemError, const std::string &message) {
    failure.kind = HostFailure::Kind::System;
    failure.systemError = systemError;
    failure.message = message;
    return false;
}

// Opens source into input: by name, over the caller's bytes or those held,
// or adopting a duplicate of the caller's descriptor (the caller keeps its
// own).
bool openSource(const RasterSource &source, const InputOptions &options, RasterInput &input,
                HostFailure &failure) {
    // The first source that is set wins, in the order held, bytes, descriptor, name. An empty
    // buffer still has to come with a non-null pointer, or it would be taken for a file name.
    if (source.held != nullptr) return source.held->open(input, options, failure);
    if (source.bytes != nullptr)
        return input.openBytes(source.bytes, source.size, options, failure);
    // Descriptor 0 is a valid one, so only negative values mean that none was given.
    if (source.descriptor < 0) return input.open(source.fileName, options, failure);
    return input.openDuplicate(source.descriptor, options, failure);
}

}  // namespace

// Height comes first, as in NumPy. The third dimension is left out for one sample a pixel, so gray
// pictures and indexes have two.
std::vector<int64_t> dimensionsOf(const PictureShape &shape) {
    std::vector<int64_t> dimensions{shape.height, shape.width};
    if (samplesPerPixel(shape.kind) > 1) dimensions.push_back(samplesPerPixel(shape.kind));
    return dimensions;
}

bool describeRaster(const RasterSource &source, RasterDescription &description,
                    HostFailure &failure) {
    RasterInput input;
    // The input is described only if it opened; the qualified name is the pipeline's function, not
    // this one.
    return openSource(source, {.describeOnly = true}, input, failure) &&
           sunras::describeRaster(input, {.inspect = false}, description, failure);
}

bool decodePicture(const RasterSource &source, bool indexes, std::optional<PadLane> pad,
                   DecodedPicture &picture, HostFailure &failure,
                   std::optional<ScaledSize> maxSize) {
    RasterInput input;
    if (!openSource(source, {}, input, failure)) return false;
    const KindSet accepts =
        indexes ? kindBit(PictureKind::Palette) : kindBit(PictureKind::Gray) | ColorKinds;
    SampleSink sink(accepts, pad, picture);
    const FileInfoRecord &info = input.info();
    DecodeOutcome outcome = maxSize
                                ? decodeRasterScaled(input, sink,
                                                     fitWithin(static_cast<uint32_t>(info.width),
                                                               static_cast<uint32_t>(info.height),
                                                               maxSize->width, maxSize->height),
                                                     failure)
                                : decodeRaster(input, sink, failure);
    // Extent and pad text are stored before the result is looked at, so they are set after a
    // failed decode too.
    picture.extent = outcome.extent;
    if (outcome.ambiguousPad)
        picture.ambiguousPad = ambiguousPadText(outcome.pads, *outcome.ambiguousPad);
    if (outcome.result == DecodeResult::Done) return true;
    // A failed decode leaves no samples behind, but rows already written into the caller's own
    // array stay there.
    picture.samples.reset();
    // Tested first, so that a lack of memory is reported as such whatever kind the pipeline gave
    // the failure.
    if (sink.outOfMemory()) {
        failure.kind = HostFailure::Kind::System;
        failure.systemError = ENOMEM;
    } else if (failure.kind == HostFailure::Kind::Unaccepted) {
        failure.kind = HostFailure::Kind::Format;
        failure.message = "a file of depth " + std::to_string(input.info().bitsPerPixel) +
                          " holds colors, not indexes: read it with mode=\"rgb\"";
    }
    return false;
}

bool loadPalette(const RasterSource &source, std::vector<Rgb> &palette, int32_t &depth,
                 HostFailure &failure) {
    RasterInput input;
    if (!openSource(source, {.describeOnly = true}, input, failure)) return false;
    // Set before the palette is read: the module tells from a depth above 8 that there is no
    // palette to return.
    depth = input.info().bitsPerPixel;
    return readIndexColors(input, palette, failure);
}

namespace {

// The rows of a picture's samples, one after another.
RowsInMemory rowsOf(const PictureView &picture) {
    PictureShape shape;
    shape.width = picture.width;
    shape.height = picture.height;
    shape.kind = picture.kind;
    shape.palette = picture.palette;
    // The samples are not copied, so they must stay in place while the rows are in use. The row
    // length is computed in size_t, and has no padding: 5 RGB pixels take 15 bytes.
    return RowsInMemory(shape, picture.samples,
                        size_t{picture.width} * samplesPerPixel(picture.kind));
}

}  // namespace

bool savePicture(const std::string &fileName, const PictureView &picture, int32_t depth,
                 bool runLength, std::string &warning, HostFailure &failure) {
    RowsInMemory source = rowsOf(picture);
    RasterSave save;
    if (!save.prepare(source, depth, failure) || !save.write(fileName, runLength, failure))
        return false;
    // Reached only after a complete write, so a failed save leaves warning as it was.
    warning = save.warning().value_or(std::string());
    return true;
}

bool savePrivate(const PictureView &picture, int32_t depth, bool runLength, int &descriptor,
                 std::string &warning, HostFailure &failure) {
    PrivateFile file;
    std::string error;
    if (!file.create(error)) return systemFailure(failure, errno, error);
    if (!savePicture(file.path(), picture, depth, runLength, warning, failure)) return false;
    // Ownership passes to the caller only here; on the earlier returns descriptor keeps the value
    // it came with.
    descriptor = file.release();
    return true;
}

bool writePicture(const std::string &target, const PictureView &picture, int32_t depth,
                  bool runLength, std::string &warning, HostFailure &failure) {
    RowsInMemory source = rowsOf(picture);
    RasterSave save;
    // Preparing comes before the output is opened, so a picture that cannot be saved at this depth
    // fails before target is involved.
    if (!save.prepare(source, depth, failure)) return false;
    PendingOutput output;
    std::string error;
    if (!output.open(target, error)) return systemFailure(failure, output.systemError(), error);
    output.reserve(save.fileEstimate());
    if (!save.write(output.temporaryPath(), runLength, failure)) return false;
    warning = save.warning().value_or(std::string());
    // The commit is last because it puts the finished file in place; until it succeeds the save
    // counts as failed, even with all rows written.
    if (output.commit(error)) return true;
    return systemFailure(failure, output.systemError(), error);
}

}  // namespace sunras::python
