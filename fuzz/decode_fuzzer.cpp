// Every version of the run-length decoder (plain, and the vector versions
// this processor runs), each input through each, over any stream, into a decoded buffer of exactly its
// capacity (so AddressSanitizer sees every byte written past it), taking its
// bytes from blocks of a chosen size. The bytes placed, their count and the
// bytes taken are compared with a plain element-by-element decoding of the
// same stream; bytes of the buffer behind those placed must be untouched.
#include <cstdlib>
#include <cstring>

#include "block_source.h"
#include "fuzz_input.h"
#include "raster/run_length_versions.h"

namespace {

using fuzzing::check;
using fuzzing::checkEqual;

constexpr size_t BlockSizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 16, 64, 255, 256, 1000, 4096, 32768};
constexpr uint8_t Untouched = 0xEE;

void decodeWith(const raster::RunLengthVersion &version, const std::vector<uint8_t> &stream,
                uint64_t streamLength, size_t blockSize,
                const fuzzing::ReferenceDecoding &reference, uint64_t capacity) {
    uint64_t full = reference.bytes.size();
    uint64_t expected = full < capacity ? full : capacity;
    auto *decoded = static_cast<uint8_t *>(std::malloc(capacity == 0 ? 0 : capacity));
    if (capacity != 0) std::memset(decoded, Untouched, capacity);
    fuzzing::BlockSource source(stream, blockSize);
    uint32_t placed = version.decode(source.source(), static_cast<uint32_t>(streamLength), decoded,
                                     static_cast<uint32_t>(capacity));

    checkEqual(placed, static_cast<long long>(expected), "bytes placed");
    check(placed == 0 || std::memcmp(decoded, reference.bytes.data(), placed) == 0,
          "decoded bytes");
    for (uint64_t i = placed; i < capacity; ++i) {
        checkEqual(decoded[i], Untouched, "byte behind those placed");
    }
    // Stopped by the stream, the decoder takes exactly the stream's elements
    // (a last element cut short is completed with the bytes behind); stopped
    // by the buffer, never more than that.
    if (full <= capacity) {
        checkEqual(static_cast<long long>(source.taken()), static_cast<long long>(reference.taken),
                   "bytes taken");
    } else {
        check(source.taken() <= reference.taken, "bytes taken when the buffer is full");
    }
    std::free(decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    size_t blockSize = input.pick(BlockSizes);
    uint8_t capacityChoice = input.takeByte();
    uint8_t lengthChoice = input.takeByte();
    std::vector<uint8_t> stream = input.rest();
    if (stream.empty()) return 0;

    // The stream length is the whole stream, or now and then a part of it
    // with further bytes behind (a source that holds more than the stream).
    uint64_t streamLength = stream.size();
    if (lengthChoice < 32) streamLength = 1 + lengthChoice % stream.size();

    fuzzing::ReferenceDecoding reference = fuzzing::referenceDecode(stream, streamLength);
    uint64_t full = reference.bytes.size();

    // Room for all of it, for exactly all, for a little less, or for a part.
    uint64_t capacity;
    switch (capacityChoice % 5) {
    case 0: capacity = full; break;
    case 1: capacity = full + 1 + capacityChoice; break;
    case 2: capacity = full == 0 ? 0 : full - 1; break;
    case 3: capacity = full * capacityChoice / 255; break;
    default: capacity = capacityChoice % 8; break;
    }

    for (const raster::RunLengthVersion &version : raster::runLengthVersions())
        decodeWith(version, stream, streamLength, blockSize, reference, capacity);
    return 0;
}
