// Status codes in words, for messages to the user. Besides the filter's
// codes of host/records.h, the tool's own services return a few of their
// own, all below -999 so that they meet none of the filter's.
#ifndef SUNRAS_TOOL_STATUS_TEXT_H
#define SUNRAS_TOOL_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace sunras {

inline constexpr int32_t StatusConversionRefused = -1000;  // would lose colors
inline constexpr int32_t StatusRowRefused = -1001;         // line callback: a row out of place
inline constexpr int32_t StatusSeenEnough = -1002;         // line callback: stop, nothing wrong

// "not a raster file (no raster magic)" and the like; unknown codes as
// "status N".
std::string statusText(int32_t status);

}  // namespace sunras

#endif
