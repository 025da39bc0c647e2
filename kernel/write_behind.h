// Starting the write-out of a file as it is written. The tool writes each
// output under a temporary name and renames it over the target when it is
// complete; over an existing file, ext4 then writes out everything still
// in memory before the rename returns (its guard that a crash leaves the
// old content or the new, never an empty file). Handing the system each
// finished window of the file as soon as it is written lets that write-out
// run beside the rest of the work, so the rename finds little left to do.
// Only a start: nothing waits for the disk, and on files that are not
// regular (pipes, terminals) the call fails and changes nothing.
//
// Internal to this project: the stand-in kernel's file writes and the
// tool's output stream share it; it is not installed.
#ifndef SUNRAS_KERNEL_WRITE_BEHIND_H
#define SUNRAS_KERNEL_WRITE_BEHIND_H

#include <cstdint>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace sunras_kernel {

inline constexpr uint64_t WriteBehindWindow = uint64_t{8} << 20;

// After count bytes were written to descriptor ending at offset end: starts
// the write-out of every whole window that this write finished. A failure
// changes nothing, so its result is not looked at.
inline void writeBehind([[maybe_unused]] int descriptor, [[maybe_unused]] uint64_t end,
                        [[maybe_unused]] uint64_t count) {
#if defined(__linux__)
    uint64_t firstWindow = (end - count) / WriteBehindWindow;
    uint64_t lastWindow = end / WriteBehindWindow;
    if (count == 0 || count > end || lastWindow == firstWindow) return;
    uint64_t from = firstWindow * WriteBehindWindow;
    ::sync_file_range(descriptor, static_cast<off_t>(from),
                      static_cast<off_t>(lastWindow * WriteBehindWindow - from),
                      SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace sunras_kernel

#endif
