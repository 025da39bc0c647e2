// The host's own status codes. The host's services return the filter's
// codes of host/records.h and, for what only the host refuses, these,
// all below -999 so that they meet none of the filter's.
#ifndef SUNRAS_HOSTLIB_HOST_STATUS_H
#define SUNRAS_HOSTLIB_HOST_STATUS_H

#include <cstdint>

namespace sunras {

inline constexpr int32_t StatusConversionRefused = -1000;  // would lose colors
inline constexpr int32_t StatusRowRefused = -1001;         // line callback: a row out of place
inline constexpr int32_t StatusSeenEnough = -1002;         // line callback: stop, nothing wrong

}  // namespace sunras

#endif
