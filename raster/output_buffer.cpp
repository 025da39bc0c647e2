// Filling the output buffer and writing it in full blocks.
#include "raster/output_buffer.h"

#include <algorithm>
#include <cstring>

#include "host/kernel.h"

namespace raster {

// A full buffer is written at once, so each turn finds room: with fill at 32760 and count 20, 8
// bytes complete the block and 12 start the next.
bool appendOutput(OutputBuffer &output, int32_t handle, const uint8_t *bytes, uint32_t count) {
    while (count > 0) {
        uint32_t piece = std::min(count, OutputBufferSize - output.fill);
        std::memcpy(output.block.bytes() + output.fill, bytes, piece);
        output.fill += piece;
        bytes += piece;
        count -= piece;
        if (output.fill == OutputBufferSize && !writeOutput(output, handle)) return false;
    }
    return true;
}

bool writeOutput(OutputBuffer &output, int32_t handle) {
    uint32_t count = output.fill;
    // Reset before the write, so the buffer is empty even when the write fails.
    output.fill = 0;
    return KernelWriteFile(handle, output.block.bytes(), count) == count;
}

}  // namespace raster
