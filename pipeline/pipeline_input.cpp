// A raster file opened once for every read of it (pipeline.h).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/pipeline.h"
#include "pipeline/proc_names.h"
#include "pipeline/raster_file.h"
#include "kernel/stand_in.h"
#include "raster/format.h"

namespace sunras {
namespace {

// The error comes in as an argument because building the message may change errno; callers copy
// errno first.
bool systemFailure(HostFailure &failure, int error, std::string message) {
    failure.kind = HostFailure::Kind::System;
    failure.systemError = error;
    failure.message = std::move(message);
    return false;
}

// The status stays StatusSuccess unless the caller has one from the probe to pass on.
bool formatFailure(HostFailure &failure, std::string message, int32_t status = StatusSuccess) {
    failure.kind = HostFailure::Kind::Format;
    failure.message = std::move(message);
    failure.status = status;
    return false;
}

std::string emptyPictureText(int32_t width, int32_t height) {
    PixelDataExtent empty;
    empty.width = width;
    empty.height = height;
    return describeEmptyPicture(empty);
}

// A plain file over 2 GiB whose rows carry no fill byte: the filter finds
// its end through the kernel's 32-bit seek, cannot tell that the rows fill
// it exactly, and reads them with fill bytes.
std::string misreadRowsText() {
    return "its rows carry no fill byte, which the filter cannot tell in a file over 2 GiB "
           "(the kernel's seek is 32-bit): the picture would come out shifted";
}

}  // namespace

// lent_ is set only once the bytes were lent, so a failed openBytes withdraws nothing. The
// descriptor is closed here whether it came from open, adopt or openDuplicate.
RasterInput::~RasterInput() {
    if (lent_) sunras_kernel::withdrawBytes(filterPath_.c_str());
    if (bytes_.descriptor >= 0) ::close(bytes_.descriptor);
}

bool RasterInput::open(const std::string &fileName, const InputOptions &options,
                       HostFailure &failure) {
    // Not blocking: a FIFO put in the file's place is refused below, not
    // waited on.
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        return systemFailure(failure, error, std::string("cannot open: ") + std::strerror(error));
    }
    bytes_.descriptor = fd;
    // Through the descriptor's name the filter reaches the very file opened here, even if another
    // has since taken fileName. Where descriptors have no names, the path itself has to do.
    filterPath_ = descriptorsHaveNames() ? descriptorName(fd) : fileName;
    return start(options, failure);
}

bool RasterInput::adopt(int descriptor, const InputOptions &options, HostFailure &failure) {
    // Stored before anything can fail, so the descriptor belongs to this object even when adopt
    // returns false, and the caller must not close it.
    bytes_.descriptor = descriptor;
    if (!descriptorsHaveNames())
        return systemFailure(failure, ENOENT, "cannot name the input: /proc is not mounted");
    filterPath_ = descriptorName(descriptor);
    return start(options, failure);
}

bool RasterInput::openDuplicate(int descriptor, const InputOptions &options, HostFailure &failure) {
    // The input works on its own duplicate, so closing it leaves the caller's descriptor open. The
    // two still share one file offset.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        const int error = errno;
        return systemFailure(failure, error, std::string("cannot open: ") + std::strerror(error));
    }
    return adopt(own, options, failure);
}

bool RasterInput::openBytes(const uint8_t *bytes, uint64_t size, const InputOptions &options,
                            HostFailure &failure) {
    // No bytes are bytes in memory too.
    static const uint8_t none = 0;
    // start tells bytes in memory from a descriptor by held not being null, so a null pointer is
    // replaced by the address of a static byte.
    bytes_.held = bytes != nullptr ? bytes : &none;
    bytes_.size = size;
    RasterHeaderFields header;
    std::string error;
    // With a readable header, the bytes lent are cut to the limit that follows from it. Otherwise
    // the size stays whole and the checks in start decide, so the error here is dropped.
    if (readRasterHeader(bytes_, header, error))
        bytes_.size = std::min(size, rasterInputLimit(header));
    const sunras_kernel::MemoryFileName name = sunras_kernel::lendBytes(bytes_.held, bytes_.size);
    // An empty name means that nothing was lent. lent_ is set only after this test, since the
    // destructor withdraws by that name.
    if (name.text[0] == '\0')
        return systemFailure(failure, ENOMEM, "cannot lend the bytes to the kernel");
    lent_ = true;
    filterPath_ = name.text;
    return start(options, failure);
}

bool RasterInput::runLength() const { return header_.type == raster::RasterTypeRunLength; }

// Only a success is kept: a failed measurement leaves extent_ empty and is tried again at the next
// call. The reference returned is to the member, so it is valid only as long as the input.
const std::optional<PixelDataExtent> &RasterInput::measure(std::string *error, int *systemError) {
    if (systemError != nullptr) *systemError = 0;
    if (extent_) return extent_;
    // The reason starts as the short header's, because without a whole header measurePixelData is
    // not called and could not give one.
    std::string why = ShortHeaderText;
    PixelDataExtent extent;
    if (wholeHeader_ && measurePixelData(bytes_, fileSize_, header_, extent, why, systemError))
        extent_ = extent;
    else if (error != nullptr)
        *error = why;
    return extent_;
}

// The checks in the order the hosts report them: what the file is, how
// much pixel data it holds (plain files, or any file when asked), the
// probe, the claims of its header.
bool RasterInput::start(const InputOptions &options, HostFailure &failure) {
    // Expects bytes_ and filterPath_ to be set by the opener: the size and header are read through
    // the first, the probe goes through the second.
    if (bytes_.held != nullptr) {
        fileSize_ = bytes_.size;
    } else {
        struct stat status {};
        if (::fstat(bytes_.descriptor, &status) != 0) {
            const int error = errno;
            return systemFailure(failure, error,
                                 std::string("cannot open: ") + std::strerror(error));
        }
        // Opening a folder for reading succeeds, so it has to be caught here. It is tested before
        // the general check so that it gets its own message.
        if (S_ISDIR(status.st_mode))
            return systemFailure(failure, EISDIR, "is a folder, not a file");
        if (!S_ISREG(status.st_mode))
            return formatFailure(failure,
                                 "not a regular file: the filter reads files it can seek in");
        fileSize_ = static_cast<uint64_t>(status.st_size);
    }
    std::string error;
    // A short header is not refused at this point; wholeHeader_ records it, measuring is skipped
    // and the probe gets to judge the file.
    wholeHeader_ = readRasterHeader(bytes_, header_, error);

    // A run-length file is measured here only under refuseIncomplete. A plain file is measured in
    // any case, but its missing rows are refused only under that option.
    if (wholeHeader_ && !options.describeOnly && (options.refuseIncomplete || !runLength())) {
        // A failed measurement refuses nothing by itself: extent_ stays empty, the three tests
        // below pass, and the probe follows.
        measure();
        if (extent_ && (extent_->width == 0 || extent_->height == 0))
            return formatFailure(failure, describeEmptyPicture(*extent_));
        if (extent_ && extent_->rowsMisread) return formatFailure(failure, misreadRowsText());
        if (extent_ && !extent_->complete() && options.refuseIncomplete) {
            failure.kind = HostFailure::Kind::Incomplete;
            failure.message = "incomplete file: " + describeIncomplete(*extent_);
            return false;
        }
    }
    int32_t probeStatus = StatusSuccess;
    if (!probeRasterFile(filterPath_, info_, error, probeStatus))
        return formatFailure(failure, error, probeStatus);
    // Stops before the header's claims and the picture's sides are checked, so an input opened to
    // be described may have a width or height of 0.
    if (options.describeOnly) return true;
    if (!checkRasterClaims(info_, fileSize_, error)) return formatFailure(failure, error);
    // Catches empty pictures that were not measured above, such as run-length files opened without
    // refuseIncomplete. The sides are signed here, so negative ones are refused too.
    if (info_.width <= 0 || info_.height <= 0)
        return formatFailure(failure, emptyPictureText(info_.width, info_.height));
    return true;
}

}  // namespace sunras
