// Every version of the red-blue swap, and swapRedBlue, against a
// pixel-by-pixel exchange: every count around the 5- and 8-pixel steps,
// into a separate buffer, in place, and onto rows that move down by any
// distance.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/rgb_swap.h"

namespace {

std::vector<uint8_t> swappedCopy(const std::vector<uint8_t> &bytes, size_t from, uint32_t count) {
    std::vector<uint8_t> out(3 * size_t{count});
    for (uint32_t x = 0; x < count; ++x) {
        out[3 * x] = bytes[from + 3 * x + 2];
        out[3 * x + 1] = bytes[from + 3 * x + 1];
        out[3 * x + 2] = bytes[from + 3 * x];
    }
    return out;
}

void checkSwap(sunras::RedBlueSwap swap) {
    for (uint32_t count = 0; count < 130; ++count) {
        for (size_t shift :
             {0u, 1u, 2u, 3u, 8u, 15u, 16u, 17u, 23u, 24u, 25u, 31u, 32u, 33u, 40u}) {
            // The pixels begin shift bytes into the buffer and are written to
            // its start: shift 0 is in place.
            const size_t size = shift + 3 * size_t{count} + 1;
            std::vector<uint8_t> bytes(size);
            std::iota(bytes.begin(), bytes.end(), uint8_t{1});
            const uint8_t guard = bytes[size - 1];
            std::vector<uint8_t> expected = swappedCopy(bytes, shift, count);
            swap(bytes.data() + shift, bytes.data(), count);
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3 * count), expected)
                << count << " pixels moved down " << shift;
            EXPECT_EQ(bytes[size - 1], guard) << "nothing written past the pixels";
        }
        std::vector<uint8_t> in(3 * size_t{count}), out(3 * size_t{count} + 1, 0xEE);
        std::iota(in.begin(), in.end(), uint8_t{7});
        swap(in.data(), out.data(), count);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), swappedCopy(in, 0, count));
        EXPECT_EQ(out.back(), 0xEE);
    }
}

TEST(SwapRedBlue, EveryVersionEveryCountAndOverlap) {
    for (const sunras::SwapVersion &version : sunras::swapVersions()) {
        SCOPED_TRACE(version.name);
        checkSwap(version.swap);
    }
    SCOPED_TRACE("chosen");
    checkSwap(sunras::swapRedBlue);
}

TEST(SwapRedBlue, VersionsArePlainFirst) {
    ASSERT_FALSE(sunras::swapVersions().empty());
    EXPECT_STREQ(sunras::swapVersions().front().name, "plain");
}

}  // namespace
