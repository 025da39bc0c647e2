// Every version of the run-length codec (plain, and the vector versions
// this processor runs), each input through each: any image bytes encode,
// into a buffer of exactly twice their count, to the bytes that the
// format's rules give (checked against a plain encoder written from those
// rules), and the encoding decodes, from blocks of any size, to exactly the
// image again, taking exactly the encoded bytes.
#include <cstdlib>
#include <cstring>

#include "block_source.h"
#include "fuzz_input.h"
#include "raster/run_length_versions.h"
#include "reference_encoder.h"

namespace {

using fuzzing::check;
using fuzzing::checkEqual;

constexpr size_t BlockSizes[] = {1, 2, 3, 5, 8, 64, 256, 4096, 65536};

void roundTrip(const raster::RunLengthVersion &version, const std::vector<uint8_t> &image,
               const std::vector<uint8_t> &expected, size_t blockSize) {
    uint32_t count = static_cast<uint32_t>(image.size());
    auto *encoded = static_cast<uint8_t *>(std::malloc(size_t{count} * 2));
    uint32_t encodedCount = version.encode(image.data(), count, encoded);
    check(encodedCount <= uint64_t{count} * 2, "encoding fits twice the image");
    if (count % 2 == 0)
        check(encodedCount <= uint64_t{count} / 2 * 3, "even input grows by half at most");
    checkEqual(encodedCount, static_cast<long long>(expected.size()), "encoded bytes");
    check(encodedCount == 0 || std::memcmp(encoded, expected.data(), encodedCount) == 0,
          "encoding follows the rules");

    if (encodedCount != 0) {
        std::vector<uint8_t> stream(encoded, encoded + encodedCount);
        auto *decoded = static_cast<uint8_t *>(std::malloc(count));
        fuzzing::BlockSource source(stream, blockSize);
        uint32_t placed = version.decode(source.source(), encodedCount, decoded, count);
        checkEqual(placed, count, "decoded count");
        check(std::memcmp(decoded, image.data(), count) == 0, "decoded bytes are the image");
        checkEqual(static_cast<long long>(source.taken()), encodedCount, "bytes taken");
        std::free(decoded);
    } else {
        checkEqual(count, 0, "only an empty image encodes to nothing");
    }
    std::free(encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    size_t blockSize = input.pick(BlockSizes);
    uint8_t spread = input.takeByte();
    std::vector<uint8_t> image = input.rest();
    // Long runs are what the encoder cuts into pieces; let a choice byte
    // stretch each input byte into a run of up to 300 copies.
    if (spread >= 0xC0 && !image.empty()) {
        std::vector<uint8_t> runs;
        for (size_t i = 0; i + 1 < image.size() && runs.size() < (1u << 16); i += 2) {
            runs.insert(runs.end(), size_t{image[i]} + (spread & 0x3F), image[i + 1]);
        }
        image.swap(runs);
    }

    std::vector<uint8_t> expected = fuzzing::referenceEncode(image);
    for (const raster::RunLengthVersion &version : raster::runLengthVersions())
        roundTrip(version, image, expected, blockSize);
    return 0;
}
