// sunras encode: a PNG, PNM or PAM file saved as a raster file through the
// filter and the tool's conversion services.
//
// A plain (type 1) save converts each row on the way through
// fetchConvertedRow. For a run-length save the tool first converts the
// whole bitmap to the requested depth (with the same services) and saves
// from that: a saver may take run-length rows straight from the source
// bitmap through the kernel, unconverted (ours fetches converted rows in
// both types), and from an already converted source both ways give the
// same file.
#include "commands.h"
#include "conversion.h"
#include "file_io.h"
#include "picture_bitmap.h"
#include "raster/filter.h"
#include "status_text.h"

namespace sunras {

int runEncode(const std::string &inputName, const std::string &outputName,
              const EncodeOptions &options) {
    const auto start = std::chrono::steady_clock::now();
    if (isTerminalOutput(outputName)) return fail(outputName, TerminalRefusal);
    std::string error;
    HostBitmap source;
    int32_t depth = 0;
    {
        std::vector<uint8_t> bytes;
        if (!readWholeFile(inputName, bytes, error)) return fail(inputName, error);
        Picture picture;
        if (!readImage(bytes, picture, error)) return fail(inputName, error);
        if (!bitmapFromPicture(picture, source, error)) return fail(inputName, error);
        depth = options.depth ? *options.depth : naturalDepth(picture);
    }

    HostBitmap converted;
    BitmapDescriptor *saveFrom = &source.descriptor;
    if (options.runLength) {
        if (convertBitmap(source.descriptor, depth, depth > 8, converted, error) != StatusSuccess)
            return fail(inputName, error);
        saveFrom = &converted.descriptor;
    }

    PendingOutput output;
    if (!output.open(outputName, error)) return fail(outputName, error);
    SaveRequest request{};
    request.fileName = output.temporaryPath().c_str();
    request.bitmap = saveFrom;
    request.bitsPerPixel = depth;
    request.formatCode = options.runLength ? RasterRleFormatId : RasterFormatId;
    request.conversionFlags = 0;
    request.prepareConversion = prepareConversion;
    request.releaseConversion = releaseConversion;
    request.fetchConvertedRow = fetchConvertedRow;
    int32_t status = fltSave(&request);
    if (status != StatusSuccess) {
        auto *owner = static_cast<HostBitmap *>(saveFrom->hostData);
        bool refused = status == StatusConversionRefused && !owner->refusal.empty();
        return fail(refused ? inputName : outputName,
                    refused ? owner->refusal : "cannot save: " + statusText(status));
    }
    if (!output.commit(error)) return fail(outputName, error);
    if (options.verbose) reportConversion(inputName, outputName, start);
    return 0;
}

}  // namespace sunras
