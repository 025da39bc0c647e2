// What the WebAssembly module asks of the shared host code, in one place:
// a raster file (bytes that JavaScript put in the module's in-memory file
// system) described, decoded to RGBA rows for a canvas, and an RGBA picture
// saved as a raster file under the tool's lossless rules.
#ifndef SUNRAS_WEB_HOST_ADAPTER_H
#define SUNRAS_WEB_HOST_ADAPTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/completeness.h"
#include "hostlib/pad_lane.h"
#include "hostlib/raster_header.h"
#include "host/records.h"

namespace sunras::web {

// Why an operation failed: the words for the user and the status of the
// filter call that failed, or the host's own (StatusConversionRefused);
// StatusSuccess when the host refused before any filter call.
struct Failure {
    enum class Kind { Format, Conversion, Memory, Save };
    Kind kind = Kind::Format;
    std::string message;
    int32_t status = StatusSuccess;
};

// A file's header fields, palette, pad lanes and completeness, as the
// tool's info reports them.
struct Description {
    FileInfoRecord info{};
    RasterHeaderFields header;
    PixelDataExtent extent;
    int32_t paletteEntries = 0;
    PadStatistics pad;
};

bool describeFile(const std::string &fileName, Description &description, Failure &failure);

// Receives the decoded picture row by row, top first: rowBytes bytes of
// RGBA pixels (alpha 255 unless the pad lane of a 32-bit file varies), valid
// during the call, and the rows in all.
using RowSink = void (*)(int32_t rowIndex, const uint8_t *rgba, uint32_t rowBytes, int32_t height);

// What a decode found besides the rows: the description, and what is worth
// a warning.
struct DecodeReport {
    Description description;
    std::vector<std::string> warnings;
};

bool decodeFile(const std::string &fileName, RowSink sink, DecodeReport &report, Failure &failure);

// Saves height rows of width RGBA pixels as fileName at depth (0: the
// depth the picture calls for: 1 black and white, 8 gray, 24 opaque, 32
// with alpha), run-length coded when runLength.
bool encodeFile(const std::string &fileName, const uint8_t *rgba, uint32_t width, uint32_t height,
                int32_t depth, bool runLength, Failure &failure);

}  // namespace sunras::web

#endif
