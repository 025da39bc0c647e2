// Names of open descriptors: /proc/self/fd/N opens the very file that
// descriptor N holds (not whatever a folder now has under its old name),
// which is how the hosts hand their open inputs and outputs to the filter.
#ifndef SUNRAS_PIPELINE_PROC_NAMES_H
#define SUNRAS_PIPELINE_PROC_NAMES_H

#include <string>

#include <unistd.h>

namespace sunras {

// Whether open files can be reopened through /proc/self/fd (not so where
// /proc is not mounted, nor in emscripten, whose /proc/self/fd lists the
// descriptors but opens none of them).
inline bool descriptorsHaveNames() {
#if defined(__EMSCRIPTEN__)
    return false;
#else
    static const bool named = ::access("/proc/self/fd", X_OK) == 0;
    return named;
#endif
}

inline std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace sunras

#endif
