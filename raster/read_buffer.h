// The loader's read buffer: the pixel data of an open file, taken from
// blocks of a fixed size that are read one after another.
//
// The first block is read when reading starts, and the index of the next
// byte starts at 0. Each byte taken moves the index on; as soon as the index
// reaches the block size the next block is read at once and the index goes
// back to 0, so the block never runs empty while bytes are being taken. A
// read that delivers fewer bytes than the block holds (the end of the file,
// or a failure) leaves the rest of the block zero: past the end of the file
// the buffer yields zero bytes, and nothing of an earlier block or of the
// uninitialised block ever shows through.
//
// The buffer owns nothing: the block belongs to the caller.
#ifndef SUNRAS_RASTER_READ_BUFFER_H
#define SUNRAS_RASTER_READ_BUFFER_H

#include <cstdint>

#include "raster/run_length.h"

namespace raster {

struct ReadBuffer {
    int32_t handle;
    uint8_t *block;
    uint32_t size;   // bytes per block, at least 1
    uint32_t index;  // the next byte to take, below size
};

// A read buffer over block (size bytes, at least 1) on handle, with the
// first block already read at the file's current position.
ReadBuffer startReading(int32_t handle, uint8_t *block, uint32_t size);

// Reads the next block into the buffer and sets the index back to 0.
void readNextBlock(ReadBuffer &buffer);

// Copies the next count bytes into destination, crossing into as many
// further blocks as it takes.
void takeBytes(ReadBuffer &buffer, uint8_t *destination, uint64_t count);

// The rest of the current block as a span for decodeRunLength; each refill
// reads the next block. The buffer must outlive the source, and its index is
// not kept up to date while the source is in use.
ByteSpanSource spanSource(ReadBuffer &buffer);

}  // namespace raster

#endif
