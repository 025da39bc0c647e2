// What the Python module asks of the host pipeline (pipeline/pipeline.h), in
// one place: a raster file described, decoded into samples the module
// hands to NumPy, its palette, and a picture saved from the caller's
// samples. Everything here runs without the interpreter (the module calls
// it with the GIL released).
#ifndef SUNRAS_PYTHON_PIPELINE_ADAPTER_H
#define SUNRAS_PYTHON_PIPELINE_ADAPTER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"

namespace sunras::python {

// Where a raster file is read from: its name; (descriptor >= 0) a
// descriptor the caller holds and keeps (an open file), read from its
// start whatever its offset; (bytes not null) size bytes the caller holds
// until the call returns (bytes, a buffer); or (held not null) the bytes
// of a file object read once, opened once.
struct RasterSource {
    std::string fileName;
    int descriptor = -1;
    const uint8_t *bytes = nullptr;
    uint64_t size = 0;
    HeldInput *held = nullptr;
};

// The header, the probe and the extent of the source, without loading it
// (the palette entries the header's map implies).
bool describeRaster(const RasterSource &source, RasterDescription &description,
                    HostFailure &failure);

// A picture decoded into samples of its own: height rows of
// shape.rowBytes(), and how much of the file's pixel data was there.
struct DecodedPicture {
    PictureShape shape;
    std::unique_ptr<uint8_t[]> samples;
    std::optional<PixelDataExtent> extent;
    std::optional<std::string> ambiguousPad;  // DecodeOutcome's, in words
    // The caller's samples, and their dimensions (height, width and, for
    // more than one sample a pixel, samples a pixel): the rows go straight
    // there when the picture has those dimensions (samples stays empty).
    uint8_t *into = nullptr;
    std::vector<int64_t> intoDimensions;
    bool wentInto = false;
};

// The dimensions of a picture of shape as an array holds it.
std::vector<int64_t> dimensionsOf(const PictureShape &shape);

// Decodes fileName into picture: as gray, RGB or RGBA, or (indexes) as the
// palette indexes of a file of depth 1, 4 or 8; the pad lane of a 32-bit
// file found when pad is nothing.
// With maxSize, the picture is made no larger than maxSize on either side,
// its aspect kept (fitWithin), while its rows arrive (decodeRasterScaled):
// as gray, RGB or RGBA, never indexes.
bool decodePicture(const RasterSource &source, bool indexes, std::optional<PadLane> pad,
                   DecodedPicture &picture, HostFailure &failure,
                   std::optional<ScaledSize> maxSize = std::nullopt);

// Loads no more of fileName than its palette: the colors its indexes stand
// for (none for deeper files), and its depth.
bool loadPalette(const RasterSource &source, std::vector<Rgb> &palette, int32_t &depth,
                 HostFailure &failure);

// A picture held by the caller: height rows of width * samplesPerPixel(kind)
// samples, top row first, and the palette of a PictureKind::Palette picture.
struct PictureView {
    PictureKind kind = PictureKind::Rgb;
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t *samples = nullptr;
    std::vector<Rgb> palette;
};

// Saves the picture as fileName at depth (0: the depth the picture calls
// for), as a run-length file when asked, under the pipeline's lossless
// rules. The rows go to the filter from the caller's samples, one at a
// time, so nothing of the picture's size is copied. What the file could
// not keep goes to warning (RasterSave::warning).
bool savePicture(const std::string &fileName, const PictureView &picture, int32_t depth,
                 bool runLength, std::string &warning, HostFailure &failure);

// The same into a private file (pipeline/private_file.h), whose
// descriptor, at its start, is the caller's to read and close.
bool savePrivate(const PictureView &picture, int32_t depth, bool runLength, int &descriptor,
                 std::string &warning, HostFailure &failure);

// The same, replacing target safely (pipeline/pending_output.h): written
// beside it without a name where the system allows and put in its place
// only when complete, the old file's mode, owner and group kept, a symlink
// kept pointing at the file it names, a device or a pipe (or a name of an
// open descriptor) written into; nothing left behind on failure. Never
// opened by name by the filter: it writes the temporary file's descriptor.
bool writePicture(const std::string &target, const PictureView &picture, int32_t depth,
                  bool runLength, std::string &warning, HostFailure &failure);

}  // namespace sunras::python

#endif
