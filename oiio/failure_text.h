// The pipeline's failures in the words OpenImageIO's error messages carry.
#ifndef SUNRAS_OIIO_FAILURE_TEXT_H
#define SUNRAS_OIIO_FAILURE_TEXT_H

#include <cstring>
#include <string>

#include "pipeline/pipeline.h"

namespace sunras::oiio {

// What went wrong, with the system's reason once (the pipeline's words may
// hold it already); a refused conversion names the ras:depth that holds it.
inline std::string failureText(const HostFailure &failure) {
    if (failure.kind == HostFailure::Kind::Conversion)
        return refusalText(failure.refusal, "ras:depth ");
    std::string text = failure.message;
    const std::string reason = failure.systemError != 0 ? std::strerror(failure.systemError) : "";
    if (!reason.empty() && text.find(reason) == std::string::npos)
        text += (text.empty() ? "" : ": ") + reason;
    return text.empty() ? "the filter failed" : text;
}

}  // namespace sunras::oiio

#endif
