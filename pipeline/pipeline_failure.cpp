// A failure in words, and the refusal of a picture too large to save (pipeline.h).
#include <cstring>

#include "pipeline/pipeline.h"
#include "raster/format.h"

namespace sunras {

// A conversion refusal is worded first, even when message is set: RasterSave::write already stores
// a text that says "depth ", and this one uses the caller's own name for the option.
std::string failureText(const HostFailure &failure, const std::string &depthOption) {
    if (failure.kind == HostFailure::Kind::Conversion && failure.refusal.refused())
        return refusalText(failure.refusal, depthOption);
    if (!failure.message.empty()) return failure.message;
    if (failure.systemError != 0) return std::strerror(failure.systemError);
    return "failed, with no reason given";
}

std::optional<std::string> sideRefusal(uint64_t width, uint64_t height) {
    // A side equal to LargestSide passes. The sides are compared as 64-bit values, so
    // RasterSave::prepare can call this before it narrows them to int32_t.
    const bool wide = width > raster::LargestSide, tall = height > raster::LargestSide;
    if (!wide && !tall) return std::nullopt;
    const std::string sides = wide && tall ? std::to_string(width) + " pixels wide and " +
                                                 std::to_string(height) + " tall"
                              : wide ? std::to_string(width) + " pixels wide"
                                     : std::to_string(height) + " pixels tall";
    return "a picture " + sides + " cannot be saved: a raster file holds at most " +
           std::to_string(raster::LargestSide) + " pixels a side";
}

}  // namespace sunras
