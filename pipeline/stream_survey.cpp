// The survey of an 8-bit run-length stream (stream_survey.h).
#include "pipeline/stream_survey.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pipeline/descriptor.h"
#include "pipeline/raster_header.h"
#include "raster/format.h"
#include "raster/run_length_walk.h"

namespace sunras {
namespace {

// The rows' bytes as the decoder places them: position counts the bytes
// placed so far, of the total the rows take; a byte is a pixel unless it is
// the fill byte at the end of a row of odd width.
struct Placement {
    uint64_t position = 0;
    uint64_t total = 0;
    uint64_t line = 0;
    uint32_t width = 0;

    bool done() const { return position >= total; }
    // Places count copies of one value; whether any of them is a pixel.
    bool place(uint64_t count) {
        count = std::min(count, total - position);
        const bool pixel = count >= 2 || position % line < width;
        position += count;
        return count != 0 && pixel;
    }
};

}  // namespace

bool surveyRunLengthStream(const InputBytes &input, const RasterHeaderFields &header,
                           IndexClassSurvey &survey) {
    if (header.type != raster::RasterTypeRunLength || header.depth != 8 || survey.colors == nullptr)
        return false;
    const uint32_t width = header.width;
    const uint64_t line = raster::evenLength(width);
    uint64_t offset = pixelDataStart(header);

    const std::array<uint8_t, 256> &classBits = survey.colors->classBits;
    Placement rows{0, uint64_t{header.height} * line, line, width};
    uint32_t seen = 0;
    auto settled = [&] { return (seen & 4u) != 0; };
    // Each element places one value: a plain byte itself, a run its value.
    auto place = [&](const raster::RunLengthPiece &piece) {
        if (piece.isRun()) {
            if (rows.place(piece.count)) seen |= classBits[piece.value];
            return;
        }
        for (size_t i = 0; i < piece.count && !rows.done(); ++i)
            if (rows.place(1)) seen |= classBits[piece.plain[i]];
    };
    raster::RunLengthWalk walk;
    raster::RunLengthPiece piece;
    std::vector<uint8_t> buffer(size_t{1} << 16);
    while (!rows.done() && !settled()) {
        ssize_t got = readAt(input, buffer.data(), buffer.size(), offset);
        if (got < 0) return false;
        if (got == 0) break;
        offset += static_cast<uint64_t>(got);
        const uint8_t *at = buffer.data();
        const uint8_t *end = at + got;
        while (!rows.done() && raster::nextRunLengthPiece(walk, at, end, piece)) place(piece);
    }
    // An element cut short by the end of the file is finished as the loader
    // finishes it, and the bytes the stream does not reach are zero.
    if (!settled() && !rows.done()) {
        if (raster::finishRunLength(walk, piece)) place(piece);
        if (!rows.done() && rows.place(rows.total - rows.position)) seen |= classBits[0];
    }
    survey.seen |= seen;
    return true;
}

}  // namespace sunras
