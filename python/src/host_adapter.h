// What the Python module asks of the shared host code, in one place: a
// raster file loaded through the filter into a host bitmap, the picture or
// the indexes it holds, its palette, and a picture saved through the
// filter with the host's conversion services. Everything here runs without
// the interpreter (the module calls it with the GIL released).
#ifndef SUNRAS_PYTHON_HOST_ADAPTER_H
#define SUNRAS_PYTHON_HOST_ADAPTER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/bitmap.h"
#include "hostlib/completeness.h"
#include "host/records.h"
#include "hostlib/picture.h"

namespace sunras::python {

// Why an operation failed, for the module to raise as an exception.
struct Failure {
    enum class Kind {
        None,
        System,      // the operating system refused (systemError holds errno)
        Format,      // not a raster file, or one the filter cannot read
        Conversion,  // the picture cannot be saved at that depth without loss
        Save,        // the filter could not write the file
    };
    Kind kind = Kind::None;
    std::string message;
    int32_t status = StatusSuccess;  // the filter's status, when a filter call failed
    int systemError = 0;
};

// Fills failure as a Format failure; false, for the caller to return.
inline bool formatFailure(Failure &failure, const std::string &message, int32_t status) {
    failure.kind = Failure::Kind::Format;
    failure.message = message;
    failure.status = status;
    return false;
}

enum class PadChoice { Auto, First, Last };

struct LoadedRaster {
    FileInfoRecord info{};
    HostBitmap bitmap;
};

// Probes and loads fileName through the filter.
bool loadRaster(const std::string &fileName, LoadedRaster &raster, Failure &failure);

// fltInfo alone.
bool probeRaster(const std::string &fileName, FileInfoRecord &info, Failure &failure);

// How much of fileName's pixel data is there.
bool measureRaster(const std::string &fileName, PixelDataExtent &extent, Failure &failure);

// A picture streamed from a file straight into samples of its own, with
// no bitmap between: for files whose kind their depth settles before the
// first row (24 bits: RGB).
struct StreamedPicture {
    PictureKind kind = PictureKind::Rgb;
    std::unique_ptr<uint8_t[]> samples;  // height rows of width * samplesPerPixel(kind)
    uint8_t *into = nullptr;             // the caller's samples of that size, if given
                                         // (samples stays empty then)
};

// Whether a probed file streams (streamPicture) rather than loads.
bool streams(const FileInfoRecord &info);

// Streams the probed file fileName into picture.
bool streamPicture(const std::string &fileName, FileInfoRecord &info, StreamedPicture &picture,
                   Failure &failure);

// The picture of a loaded raster, with the pad lane of a 32-bit file found
// or as asked; takes over the bitmap's storage where it can.
bool takePicture(LoadedRaster &raster, PadChoice pad, Picture &picture, Failure &failure);

// The indexes of a loaded raster of depth 1, 4 or 8, one byte a pixel,
// rows top first.
std::vector<uint8_t> indexesOf(const LoadedRaster &raster);

// The colors the indexes of a loaded raster of depth 1, 4 or 8 stand for:
// the palette the filter installed, or the gray levels of the depth when it
// installed none.
std::vector<Rgb> paletteOf(const LoadedRaster &raster);

// Loads no more of fileName than its palette; the palette as paletteOf
// gives it.
bool loadPalette(const std::string &fileName, std::vector<Rgb> &palette, int32_t &depth,
                 Failure &failure);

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
// for), as a run-length file when asked, under the tool's lossless rules.
// The rows go to the filter from the caller's samples, one at a time (as
// they stand where the bitmap's rows have their layout), so nothing of the
// picture's size is copied.
bool savePicture(const std::string &fileName, PictureView picture, int32_t depth, bool runLength,
                 Failure &failure);

}  // namespace sunras::python

#endif
