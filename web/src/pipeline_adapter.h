// What the WebAssembly module asks of the host pipeline (pipeline/pipeline.h),
// in one place: a raster file (bytes that JavaScript put in the module's
// in-memory file system) described, decoded to RGBA rows for a canvas, and
// an RGBA picture saved as a raster file under the tool's lossless rules.
#ifndef SUNRAS_WEB_PIPELINE_ADAPTER_H
#define SUNRAS_WEB_PIPELINE_ADAPTER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "pipeline/pipeline.h"

namespace sunras::web {

// A file's header fields, palette, pad lanes and completeness, as the
// tool's info reports them (the pipeline's describeRaster).
bool describeFile(const std::string &fileName, RasterDescription &description,
                  HostFailure &failure);

// Receives the decoded picture row by row, top first: rowBytes bytes of
// RGBA pixels (alpha 255 unless the pad lane of a 32-bit file varies), valid
// during the call, and the rows in all. False when it has no room for the
// picture: the decode stops there and fails.
using RgbaRowReceiver = bool (*)(int32_t rowIndex, const uint8_t *rgba, uint32_t rowBytes,
                                 int32_t height);

// Where the receiver would have row rowIndex put, so that it is decoded in
// place there (the receiver is then handed that place); null where it has
// no place for it (the row comes in a buffer of the decode's own).
using RgbaRowSpace = uint8_t *(*)(int32_t rowIndex, uint32_t rowBytes, int32_t height);

// What a decode found besides the rows: the description, what is worth a
// warning, and for a 32-bit file whose pad lane was a guess, the guess in
// words without the package's way to choose (the page offers its own).
struct DecodeReport {
    RasterDescription description;
    // The size of the picture the rows make (the file's, or the smaller
    // one asked for).
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::string> warnings;
    std::optional<std::string> padNote;
};

// Which byte of a 32-bit pixel is the pad: found in the picture (auto), or
// as given, and then whether it is alpha.
struct PadChoice {
    std::optional<PadLane> lane;
    bool alpha = false;
};

// With maxSize, the picture no larger than maxSize on either side, its
// aspect kept (fitWithin), made while the rows arrive.
bool decodeFile(const std::string &fileName, RgbaRowReceiver receiver, RgbaRowSpace space,
                PadChoice pad, DecodeReport &report, HostFailure &failure,
                std::optional<ScaledSize> maxSize = std::nullopt);

// Saves height rows of width RGBA pixels as fileName at depth (0: the
// smallest of 1, 8 and 24 that holds the picture exactly, 32 with alpha, as
// the tool's encode chooses), run-length coded when runLength. A refused
// conversion's words name the depth that would hold the picture.
bool encodeFile(const std::string &fileName, const uint8_t *rgba, uint32_t width, uint32_t height,
                int32_t depth, bool runLength, HostFailure &failure);

}  // namespace sunras::web

#endif
