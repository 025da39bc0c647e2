// The census of an 8-bit run-length stream (stream_census.h).
#include "hostlib/stream_census.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "hostlib/descriptor.h"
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

bool censusOfRunLengthStream(const std::string &fileName, uint32_t width, uint32_t height,
                             IndexClassSurvey &census) {
    Descriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    uint8_t header[raster::RasterHeaderSize];
    if (readUpTo(file.get(), header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, raster::RasterMagic, 4) != 0 ||
        raster::readHeaderField(header, raster::HeaderTypeOffset) != raster::RasterTypeRunLength ||
        raster::readHeaderField(header, raster::HeaderDepthOffset) != 8 || census.colors == nullptr)
        return false;
    // The loader passes over the color map of a run-length file.
    const uint32_t mapLength = raster::readHeaderField(header, raster::HeaderMapLengthOffset);
    if (::lseek(file.get(), static_cast<off_t>(raster::RasterHeaderSize) + mapLength, SEEK_SET) < 0)
        return false;

    const std::array<uint8_t, 256> &classBits = census.colors->classBits;
    Placement rows{0, uint64_t{height} * raster::evenLength(width), raster::evenLength(width),
                   width};
    uint32_t seen = 0;
    auto settled = [&] { return (seen & 4u) != 0; };
    enum class State { Plain, Count, Value } state = State::Plain;
    uint32_t runCount = 0;
    std::vector<uint8_t> buffer(size_t{1} << 16);
    while (!rows.done() && !settled()) {
        ssize_t got = readUpTo(file.get(), buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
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
