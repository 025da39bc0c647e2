// Names of open descriptors: /proc/self/fd/N opens the very file that
// descriptor N holds (not whatever a folder now has under its old name),
// which is how the hosts hand their open inputs and outputs to the filter.
#ifndef SUNRAS_PIPELINE_PROC_NAMES_H
#define SUNRAS_PIPELINE_PROC_NAMES_H

#include <string>

#include <unistd.h>

namespace sunras {

// The folder whose entries name this process's open descriptors.
inline constexpr char DescriptorFolder[] = "/proc/self/fd";

// Whether open files can be reopened through /proc/self/fd (not so where
// /proc is not mounted, nor in emscripten, whose /proc/self/fd lists the
// descriptors but opens none of them).
inline bool descriptorsHaveNames() {
#if defined(__EMSCRIPTEN__)
    return false;
#else
    static const bool named = ::access(DescriptorFolder, X_OK) == 0;
    return named;
#endif
}

inline std::string descriptorName(int fd) {
    return std::string(DescriptorFolder) + "/" + std::to_string(fd);
}

}  // namespace sunras

#endif
