// What the gdk-pixbuf loader asks of the shared host code (pipeline),
// in one place: a raster file streamed as rows of 8-bit RGB or RGBA
// samples into storage the loader gives, and a picture of such samples
// saved as a raster file. Nothing here knows gdk-pixbuf.
#ifndef SUNRAS_GDK_PIXBUF_PIPELINE_ADAPTER_H
#define SUNRAS_GDK_PIXBUF_PIPELINE_ADAPTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "raster/format.h"

namespace sunras {
class HeldInput;
}

namespace sunras::pixbuf {

// Why a load or a save failed, in the classes the toolkit reports.
struct Failure {
    enum class Kind {
        None,
        Corrupt,      // a header that lies, data that ends early
        NoMemory,     // a picture too large to hold, or memory refused
        UnknownType,  // not a raster file, or a depth the filter does not read
        BadOption,    // a save option the picture cannot be written with
        Failed,       // anything else (a write that failed)
    };
    Kind kind = Kind::None;
    std::string message;
};

// What a raster file holds, as far as a loader needs it.
struct RasterShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;        // bits per pixel in the file
    uint32_t type = 0;        // the header's type word (2: run-length)
    bool alpha = false;       // rows come as RGBA, else RGB
    int32_t presentRows = 0;  // rows that hold any of the file's data (height when complete)
};

// Where the rows of a streamed load go. fits is asked first, with
// alpha the most the file's depth can give, before anything of the
// picture's size is allocated; start once the kind is settled, before the
// first row; then place and done for each row, top first. A false from
// fits or start (with the failure filled) or a null place stops the load.
// ambiguousPad, when given, hears of a pad layout the rows could not settle.
struct RowTarget {
    std::function<bool(const RasterShape &shape, Failure &failure)> fits;
    std::function<bool(const RasterShape &shape, Failure &failure)> start;
    std::function<uint8_t *(int32_t row)> place;
    std::function<void(int32_t row)> done;
    // After the last row, when a 32-bit file's pad layout was ambiguous:
    // the words that say so and which lane was taken (empty: not asked).
    std::function<void(const std::string &text)> ambiguousPad;
    // The size the caller asks for (0: the picture's own). One no side of
    // which is larger than the picture's is made while the rows arrive,
    // holding a few of them: fits, start, place and done see the scaled
    // shape, its presentRows the scaled rows that hold any of the file's
    // data. A larger one is the caller's to make: the rows come at the
    // picture's own size.
    int32_t wantedWidth = 0;
    int32_t wantedHeight = 0;
};

// Where a load reads from: a regular file the caller holds open at
// descriptor (its own, which it keeps), or the bytes of a stream or of the
// pieces an incremental load was fed, held (pipeline/held_input.h).
struct LoadSource {
    int descriptor = -1;
    HeldInput *held = nullptr;
};

// Streams the raster file of source into target. False with the failure
// filled; for a file whose data ends early the rows there are have been
// delivered first (the rest as the filter gives them: zero) and the
// failure, Corrupt, names the row where the data ends.
bool readRaster(const LoadSource &source, const RowTarget &target, Failure &failure);

// Asks for huge pages behind a large block of fresh memory, before its
// first touch (each first touch of a 4 KB page is a fault that costs more
// than the rows written into it).
void offerHugePages(void *block, size_t size);

// The most bytes a raster file can need, judged from its first bytes (at
// least a header's worth): the pipeline's rasterInputLimit of its header; bytes
// after that are never read. Nothing when the bytes are no raster header.
struct InputBound {
    bool known = false;   // enough bytes to tell
    bool raster = false;  // a raster header
    uint64_t bytes = 0;   // the most a load reads
    int32_t width = 0;
    int32_t height = 0;
};
inline constexpr uint64_t HeaderBytes = raster::RasterHeaderSize;
InputBound inputBound(const uint8_t *bytes, uint64_t count);

// A picture of 8-bit samples: height rows of width RGB or RGBA pixels,
// rowStride bytes apart.
struct SamplesView {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowStride = 0;
    bool alpha = false;
    const uint8_t *pixels = nullptr;
};

// Saves the picture as fileName at depth (0: the depth the tool chooses,
// the smallest of 1, 8 and 24 that holds it exactly, 32 with alpha),
// run-length when asked, without losing colors:
// a depth that cannot hold the picture is refused as BadOption, naming one
// that would. What the file cannot keep (alpha 0 everywhere) goes to
// warning, in words.
bool writeRaster(const std::string &fileName, const SamplesView &picture, int32_t depth,
                 bool runLength, std::string &warning, Failure &failure);

// Whether depth is one a save can be asked for.
bool isSaveDepth(int32_t depth);

}  // namespace sunras::pixbuf

#endif
