// Status codes in words, for messages to the user: the filter's codes of
// host/records.h and the host's own of host_status.h.
#ifndef SUNRAS_PIPELINE_STATUS_TEXT_H
#define SUNRAS_PIPELINE_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace sunras {

// "the file cannot be opened" and the like; unknown codes as
// "status N".
std::string statusText(int32_t status);

}  // namespace sunras

#endif
