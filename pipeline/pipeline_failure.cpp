// A failure in words (pipeline.h).
#include <cstring>

#include "pipeline/pipeline.h"

namespace sunras {

std::string failureText(const HostFailure &failure, const std::string &depthOption) {
    if (failure.kind == HostFailure::Kind::Conversion && failure.refusal.refused())
        return refusalText(failure.refusal, depthOption);
    if (!failure.message.empty()) return failure.message;
    if (failure.systemError != 0) return std::strerror(failure.systemError);
    return "failed, with no reason given";
}

}  // namespace sunras
