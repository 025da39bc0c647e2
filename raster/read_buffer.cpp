// The loader's read buffer (read_buffer.h).
#include "raster/read_buffer.h"

#include <algorithm>
#include <cstring>

#include "host/kernel.h"

namespace raster {
namespace {

void refillSpan(ByteSpanSource *source) {
    ReadBuffer &buffer = *static_cast<ReadBuffer *>(source->context);
    readNextBlock(buffer);
    source->next = buffer.block;
    source->end = buffer.block + buffer.size;
}

}  // namespace

ReadBuffer startReading(int32_t handle, uint8_t *block, uint32_t size) {
    ReadBuffer buffer{handle, block, size, 0};
    readNextBlock(buffer);
    return buffer;
}

void readNextBlock(ReadBuffer &buffer) {
    // The count is not trusted beyond the block: a kernel that claims more
    // than it was asked for delivered at most the block.
    uint32_t count = KernelReadFile(buffer.handle, buffer.block, buffer.size);
    count = std::min(count, buffer.size);
    std::memset(buffer.block + count, 0, buffer.size - count);
    buffer.index = 0;
}

void takeBytes(ReadBuffer &buffer, uint8_t *destination, uint64_t count) {
    while (count != 0) {
        uint32_t left = buffer.size - buffer.index;
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, left));
        std::memcpy(destination, buffer.block + buffer.index, piece);
        destination += piece;
        count -= piece;
        buffer.index += piece;
        if (buffer.index == buffer.size) readNextBlock(buffer);
    }
}

ByteSpanSource spanSource(ReadBuffer &buffer) {
    return ByteSpanSource{buffer.block + buffer.index, buffer.block + buffer.size, &refillSpan,
                          &buffer};
}

}  // namespace raster
