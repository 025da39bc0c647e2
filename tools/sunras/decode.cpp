// sunras decode: a raster file, loaded through the filter, written as PNG,
// PNM or PAM.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "completeness.h"
#include "file_io.h"
#include "picture_bitmap.h"
#include "raster_file.h"

namespace sunras {

int runDecode(const std::string &inputName, const std::string &outputName,
              const DecodeOptions &options) {
    std::optional<ImageFormat> format = options.format;
    if (!format) format = outputName == "-" ? ImageFormat::Png : formatOfFileName(outputName);
    if (!format)
        return fail(outputName, "cannot tell the format from the name: give --format "
                                "png|pnm|pbm|pgm|ppm|pam");

    std::string error;
    NamedInput input;
    if (!input.open(inputName, error)) return fail(inputName, error);
    // How much pixel data the file holds; when it cannot be measured the
    // load says what is wrong with the file.
    std::optional<PixelDataExtent> extent = measurePixelData(input.path());
    if (extent && (extent->width == 0 || extent->height == 0))
        return fail(inputName, describeEmptyPicture(*extent));
    if (extent && !extent->complete() && options.strict)
        return fail(inputName, "incomplete file: " + describeIncomplete(*extent));
    FileInfoRecord info{};
    HostBitmap bitmap;
    if (!loadRasterFile(input.path(), info, bitmap, error)) return fail(inputName, error);
    if (info.bitsPerPixel == 32) {
        PadLane pad = options.pad ? *options.pad : findPadLane(bitmap.descriptor);
        if (pad == PadLane::Last) bitmap.descriptor.hostFlags |= HostFlagPadLast;
    }
    Picture picture;
    if (!takePictureFromBitmap(bitmap, picture, error)) return fail(inputName, error);

    PendingOutput output;
    if (!output.open(outputName, error, PendingOutput::StandardOutput::Direct))
        return fail(outputName, error);
    std::FILE *file = output.stream();
    if (file == nullptr)
        return fail(outputName, std::string("cannot write: ") + std::strerror(errno));
    bool written = *format == ImageFormat::Png ? writePng(file, picture, error)
                                               : writePnm(file, picture, *format, error);
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = std::string("cannot write: ") + std::strerror(errno);
    }
    if (!written || !output.commit(error)) return fail(outputName, error);
    return extent && !extent->complete() ? warnIncomplete(inputName, *extent) : 0;
}

}  // namespace sunras
