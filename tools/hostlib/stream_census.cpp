// The census of an 8-bit run-length stream (stream_census.h).
#include "hostlib/stream_census.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "hostlib/descriptor.h"
#include "hostlib/raster_header.h"
#include "raster/format.h"
#include "raster/run_length.h"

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

bool censusOfRunLengthStream(int fd, const RasterHeaderFields &header, IndexClassSurvey &census) {
    if (header.type != raster::RasterTypeRunLength || header.depth != 8 || census.colors == nullptr)
        return false;
    const uint32_t width = header.width;
    const uint32_t height = header.height;
    uint64_t offset = pixelDataStart(header);

    const std::array<uint8_t, 256> &classBits = census.colors->classBits;
    Placement rows{0, uint64_t{height} * raster::evenLength(width), raster::evenLength(width),
                   width};
    uint32_t seen = 0;
    auto settled = [&] { return (seen & 4u) != 0; };
    enum class State { Plain, Count, Value } state = State::Plain;
    uint32_t runCount = 0;
    std::vector<uint8_t> buffer(size_t{1} << 16);
    while (!rows.done() && !settled()) {
        ssize_t got = readAt(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) return false;
        if (got == 0) break;
        offset += static_cast<uint64_t>(got);
        for (const uint8_t *at = buffer.data(), *end = at + got; at < end && !rows.done(); ++at) {
            const uint8_t byte = *at;
            if (state == State::Plain) {
                if (byte == raster::RunLengthEscape)
                    state = State::Count;
                else if (rows.place(1))
                    seen |= classBits[byte];
            } else if (state == State::Count) {
                if (byte == 0) {
                    if (rows.place(1)) seen |= classBits[raster::RunLengthEscape];
                    state = State::Plain;
                } else {
                    runCount = uint32_t{byte} + 1;
                    state = State::Value;
                }
            } else {
                if (rows.place(runCount)) seen |= classBits[byte];
                state = State::Plain;
            }
        }
    }
    // An element cut short by the end of the file is completed with zero
    // bytes (a lone escape places 0x80 once; a count, its copies of 0), and
    // the bytes the stream does not reach are zero.
    if (!settled() && !rows.done()) {
        if (state == State::Count && rows.place(1)) seen |= classBits[raster::RunLengthEscape];
        if (state == State::Value && rows.place(runCount)) seen |= classBits[0];
        if (!rows.done() && rows.place(rows.total - rows.position)) seen |= classBits[0];
    }
    census.seen |= seen;
    return true;
}

}  // namespace sunras
