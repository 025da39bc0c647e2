// The first read or write error of each file the stand-in kernel reads or
// writes. The kernel interface reports a failed read or write only as a
// short count, which the filter takes as the end of the file (or a full
// disk); the kernel keeps the system's error of the first such failure of
// each file (by device and inode, so that every open of one file counts,
// also after the filter closed it), and a host asks for it after the load,
// probe or save of that file: a read error is then an error, not an early
// end of the pixel data.
//
// Internal to this project, a host-side call of the stand-in kernel
// library, not part of the interface between filter and kernel; it is not
// installed.
#ifndef SUNRAS_KERNEL_FILE_ERRORS_H
#define SUNRAS_KERNEL_FILE_ERRORS_H

#include "host/kernel.h"

namespace sunras_kernel {

// Keeps error (an errno value) for descriptor's file, unless an earlier
// error of that file is kept. Thread-safe.
SUNRAS_KERNEL_API void keepFileError(int descriptor, int error);

// The kept error of the file fileName names (0 when none, or when the
// name cannot be looked at), which is then forgotten.
SUNRAS_KERNEL_API int takeFileError(const char *fileName);

}  // namespace sunras_kernel

#endif
