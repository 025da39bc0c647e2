// The saver's output buffer: 32768 bytes that gather the header, the color
// map and, in plain files, the rows behind them, and go to the file in full
// blocks of that size, plus one final write of what is left.
#ifndef SUNRAS_RASTER_OUTPUT_BUFFER_H
#define SUNRAS_RASTER_OUTPUT_BUFFER_H

#include <cstdint>

#include "raster/kernel_owner.h"

namespace raster {

inline constexpr uint32_t OutputBufferSize = 0x8000;

struct OutputBuffer {
    KernelBlock block;  // OutputBufferSize bytes once allocated
    uint32_t fill = 0;  // bytes the buffer holds, from its start
};

// Appends count bytes behind those the buffer holds. Whenever the buffer is
// full it is written to the file as one block and filling starts again at
// its beginning. False as soon as a block write stores fewer bytes than
// asked: nothing further is copied then.
bool appendOutput(OutputBuffer &output, int32_t handle, const uint8_t *bytes, uint32_t count);

// Writes what the buffer holds, possibly nothing, in one write and empties
// it. False when fewer bytes were stored.
bool writeOutput(OutputBuffer &output, int32_t handle);

}  // namespace raster

#endif
