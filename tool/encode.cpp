// sunras encode: a PNG, PNM or PAM file saved as a raster file by the host
// pipeline (pipeline/pipeline.h), its rows read from the input as the save
// asks for them. Where the save plans from the colors in use, the input is
// read twice; an input that cannot be read twice (standard input, a pipe)
// is first spooled to a private file (NamedInput). So the tool holds a few
// rows besides what the filter holds itself (a run-length save gathers its
// whole stream).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "file_io.h"
#include "pipeline/pipeline.h"
#include "image_input_check.h"
#include "image_reader.h"

namespace sunras {
namespace {

// The input file, open for reading from its start as often as needed:
// a regular file itself, anything else as the private copy that
// NamedInput spools it to.
class EncodeInput {
public:
    EncodeInput() = default;
    EncodeInput(const EncodeInput &) = delete;
    EncodeInput &operator=(const EncodeInput &) = delete;
    ~EncodeInput() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    bool open(const std::string &name, std::string &error) {
        if (!named_.open(name, error, checkImageInput)) return false;
        descriptor_ = ::open(named_.path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
            error = std::strerror(errno);
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            error = "is a folder";
            return false;
        }
        return true;
    }
    // The descriptor back at the start of the input.
    bool rewind(std::string &error) {
        if (::lseek(descriptor_, 0, SEEK_SET) == 0) return true;
        error = std::string("cannot read the input again: ") + std::strerror(errno);
        return false;
    }
    int descriptor() const { return descriptor_; }

private:
    NamedInput named_;
    int descriptor_ = -1;
};

// The input's rows, as the save pulls them: one pass of the image reader,
// and a fresh pass from the start of the input when the save rewinds.
class ImageSource : public RowSource {
public:
    ImageSource(EncodeInput &input, const ReadOptions &options)
        : input_(input), options_(options) {}

    bool open(std::string &error) {
        reader_.reset();
        bytes_ = std::make_unique<ByteSource>(input_.descriptor());
        reader_ = openImageReader(*bytes_, options_, error);
        if (reader_ == nullptr && bytes_->readError() != 0)
            error = std::string("reading the file failed: ") + std::strerror(bytes_->readError());
        if (reader_ == nullptr) return false;
        const ImageHeader &header = reader_->header();
        shape_.width = header.width;
        shape_.height = header.height;
        shape_.kind = header.kind;
        shape_.palette = header.palette;
        return true;
    }
    const ImageReader &reader() const { return *reader_; }

    const PictureShape &shape() const override { return shape_; }
    const uint8_t *nextRow(std::string &error) override { return reader_->viewRow(error); }
    bool rewind(std::string &error) override { return input_.rewind(error) && open(error); }

private:
    EncodeInput &input_;
    ReadOptions options_;
    std::unique_ptr<ByteSource> bytes_;
    std::unique_ptr<ImageReader> reader_;
    PictureShape shape_;
};

int encodeFile(const std::string &inputName, const std::string &outputName,
               const EncodeOptions &options) {
    std::string error;
    EncodeInput input;
    if (!input.open(inputName, error)) return fail(inputName, error);
    ImageSource source(input, ReadOptions{options.strict});
    if (!source.open(error)) return fail(inputName, error);

    RasterSave save;
    HostFailure failure;
    // The depth asked for, or the smallest that holds the picture.
    if (!save.prepare(source, options.depth.value_or(0), failure, DepthRule::SmallestExact))
        return fail(inputName, failureText(failure, DepthOption));
    PendingOutput output;
    if (!output.open(outputName, error)) return fail(outputName, error);
    output.reserve(save.fileEstimate());
    // A failed write is the output's; the rest (a refused conversion, the
    // rows) the input's.
    if (!save.write(output.temporaryPath(), options.runLength, failure))
        return fail(failure.kind == HostFailure::Kind::Save ? outputName : inputName,
                    failureText(failure, DepthOption));
    if (!output.commit(error)) return fail(outputName, error);
    if (save.warning())
        warn(options.quiet, outputName, *save.warning() + " (decode --alpha first keeps it)");
    const ImageReader &reader = source.reader();
    if (reader.roundedSamples() > 0)
        warn(options.quiet, inputName,
             sampleDepthName(reader.header().maxValue) +
                 " rounded to 8 bits, which a raster file holds; " +
                 std::to_string(reader.roundedSamples()) + " samples changed");
    return 0;
}

}  // namespace

int runEncode(const std::string &inputName, const std::string &outputName,
              const EncodeOptions &options) {
    return runFileJob(inputName, outputName, options.verbose, "not enough memory",
                      [&] { return encodeFile(inputName, outputName, options); });
}

}  // namespace sunras
